// A long song's piano roll is drawn by rsvg-convert, which refuses any
// picture over 32,767 pixels a side: 620 whole notes from the lowest note
// to the highest were 34,088 pixels high in rows of 20 s.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "run_program.h"

namespace zorvelin::testing {
namespace {

uint32_t BigEndian(const std::string& bytes, std::size_t at) {
  uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  }
  return value;
}

TEST(LongPianoRoll, RsvgConvertDrawsItWhole) {
  TempDir dir;
  std::string song;
  for (int i = 0; i < 620; ++i) {
    song += i % 2 == 0 ? "low\t1\r\n" : "high\t84\r\n";
    song += "whole\t1\r\n";
  }
  dir.Write("long.txt", song);
  const std::string svg = (dir.path() / "long.svg").string();
  const RunResult run =
      RunProgram({.arguments = {"long.txt"},
                  .environment = {"ZORVELIN_AUDIO=file:" + svg},
                  .directory = dir.path()});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string png = (dir.path() / "long.png").string();
  const std::string command = "rsvg-convert '" + svg + "' -o '" + png + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  // The PNG's own header: width and height at bytes 16 and 20.
  const std::string drawn = ReadFile(png);
  ASSERT_GT(drawn.size(), 24u);
  EXPECT_EQ(drawn.substr(1, 3), "PNG");
  EXPECT_LE(BigEndian(drawn, 16), 32767u);
  EXPECT_LE(BigEndian(drawn, 20), 32767u);
  EXPECT_GT(BigEndian(drawn, 20), 30000u);  // rows under rows, not one
}

}  // namespace
}  // namespace zorvelin::testing
