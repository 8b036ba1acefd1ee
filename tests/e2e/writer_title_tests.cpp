// A song named with any bytes a file name may have, rendered as a piano
// roll and a JSON timeline: the picture is well-formed XML to xmllint
// (libxml2) and the JSON reads with Python's json, the name shown as its
// text, a character XML does not allow (U+FFFE, U+FFFF) and a byte that is
// not UTF-8 as U+FFFD.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "run_program.h"

namespace zorvelin::testing {
namespace {

namespace fs = std::filesystem;

constexpr char kSong[] = "note\t37\r\nlength\t16\r\n";

TEST(WriterTitle, EveryNameGivesAPictureAndATimelineThatRead) {
  const std::string bad = "\xEF\xBF\xBD";
  struct Case {
    const char* label;
    std::string name;
    std::string shown;  // in the picture; the JSON keeps UTF-8 as it is
    std::string in_json;
  };
  const Case cases[] = {
      {"U+FFFE", "a\xEF\xBF\xBE.txt", "a" + bad + ".txt", "a\xEF\xBF\xBE.txt"},
      {"U+FFFF",
       "\xEF\xBF\xBF"
       "b.txt",
       bad + "b.txt",
       "\xEF\xBF\xBF"
       "b.txt"},
      {"Latin-1", "caf\xE9.txt", "caf" + bad + ".txt", "caf" + bad + ".txt"},
      {"markup", "a&b.txt", "a&b.txt", "a&b.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    dir.Write(c.name, kSong);
    for (const char* target : {"roll.svg", "roll.json"}) {
      const RunResult run = RunProgram(
          {.arguments = {c.name},
           .environment = {std::string("ZORVELIN_AUDIO=file:") + target,
                           "ZORVELIN_HINTS=0"},
           .directory = dir.path()});
      EXPECT_EQ(run.status, 0) << run.out << run.err;
    }
    const RunResult xml = RunProgram(
        {.arguments = {"--noout", (dir.path() / "roll.svg").string()},
         .program = "/usr/bin/xmllint"});
    EXPECT_EQ(xml.status, 0) << xml.err;
    EXPECT_EQ(xml.err, "");
    const RunResult svg_title = RunProgram(
        {.arguments =
             {"-c",
              "import sys, xml.etree.ElementTree as tree\n"
              "root = tree.parse(sys.argv[1]).getroot()\n"
              "title = root.find('{http://www.w3.org/2000/svg}title')\n"
              "sys.stdout.buffer.write(title.text.encode())\n",
              (dir.path() / "roll.svg").string()},
         .program = "/usr/bin/python3"});
    EXPECT_EQ(svg_title.status, 0) << svg_title.err;
    EXPECT_EQ(svg_title.out, c.shown + " \u2014 0:00.13");
    const RunResult json_title = RunProgram(
        {.arguments = {"-c",
                       "import sys, json\n"
                       "timeline = json.load(open(sys.argv[1], "
                       "encoding='utf-8'))\n"
                       "sys.stdout.buffer.write(timeline['title'].encode("
                       "'utf-8', 'surrogatepass'))\n",
                       (dir.path() / "roll.json").string()},
         .program = "/usr/bin/python3"});
    EXPECT_EQ(json_title.status, 0) << json_title.err;
    EXPECT_EQ(json_title.out, c.in_json);
  }
}

}  // namespace
}  // namespace zorvelin::testing
