// Where a render lands: the name walked as the kernel walks it, every link
// read and followed by the program itself (a folder's "..", a link to a
// folder, a link to a name not made yet, a loop), and the commit point
// between completing and abandoning.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/audio/render_target.h"
#include "support/temp_dir.h"

namespace zorvelin {
namespace {

namespace fs = std::filesystem;

std::string Text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Opens `name` (relative to the folder, which is the current one), writes
// "new" and completes it; the reason it was refused, or empty.
std::string Render(const std::string& name) {
  std::string reason;
  std::unique_ptr<RenderTarget> target =
      RenderTarget::Open(name, !RenderExtension(name).empty(), &reason);
  if (target == nullptr) {
    return reason.empty() ? "refused without a reason" : reason;
  }
  target->Write("new", 3);
  const std::string failure = target->Complete("");
  return failure.empty() ? "" : "not completed: " + failure;
}

class RenderTargetWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::getcwd(before_, sizeof before_), before_);
    ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
    fs::create_directory("sub");
  }
  void TearDown() override { ASSERT_EQ(::chdir(before_), 0); }

  testing::TempDir dir_;
  char before_[4096] = {};
};

TEST_F(RenderTargetWalk, EachNameLandsWhereTheKernelWouldPutIt) {
  fs::create_directory_symlink("sub", "to-sub");
  fs::create_symlink("sub/made.wav", "later.wav");
  fs::create_symlink("../up.wav", "sub/up-link.wav");
  fs::create_symlink(dir_.path() / "sub" / "absolute.wav", "absolute.wav");
  struct Case {
    const char* name;
    const char* lands;  // relative to the folder
  };
  const Case cases[] = {
      {"plain.wav", "plain.wav"},
      {"sub/../dots.wav", "dots.wav"},
      {"./sub/./here.wav", "sub/here.wav"},
      {"to-sub/through.wav", "sub/through.wav"},
      // A link to a name not made yet makes that name; the link stays.
      {"later.wav", "sub/made.wav"},
      {"sub/up-link.wav", "up.wav"},
      {"absolute.wav", "sub/absolute.wav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Render(c.name), "");
    EXPECT_EQ(Text(c.lands), "new");
  }
  EXPECT_TRUE(fs::is_symlink("later.wav"));
  EXPECT_TRUE(fs::is_symlink("absolute.wav"));
}

TEST_F(RenderTargetWalk, NamesThatLeadNowhereAreRefused) {
  fs::create_symlink("loop.wav", "loop.wav");
  fs::create_symlink("b.wav", "a.wav");
  fs::create_symlink("a.wav", "b.wav");
  fs::create_symlink("sub/", "folder-link.wav");
  std::ofstream("file") << "x";
  struct Case {
    const char* name;
    const char* says;
  };
  const Case cases[] = {
      {"loop.wav", "Too many levels of symbolic links"},
      {"a.wav", "Too many levels of symbolic links"},
      {"folder-link.wav", "it is a directory"},
      {"missing/x.wav", "No such file or directory"},
      {"file/x.wav", "Not a directory"},
      {"x.wav/", "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(Render(c.name).find(c.says), std::string::npos) << Render(c.name);
  }
}

// Abandoned before the commit point, a render never takes the target's
// place; once in place, an abandon does not take it back.
TEST_F(RenderTargetWalk, TheCommitPointDecidesBetweenCompleteAndAbandon) {
  std::ofstream("kept.wav") << "old";
  std::string reason;
  auto abandoned = RenderTarget::Open("kept.wav", true, &reason);
  ASSERT_NE(abandoned, nullptr) << reason;
  abandoned->Write("new", 3);
  abandoned->Abandon();
  EXPECT_FALSE(abandoned->InPlace());
  EXPECT_EQ(abandoned->Complete(""), "the run was interrupted");
  EXPECT_EQ(Text("kept.wav"), "old");

  auto completed = RenderTarget::Open("kept.wav", true, &reason);
  ASSERT_NE(completed, nullptr) << reason;
  completed->Write("new", 3);
  EXPECT_EQ(completed->Complete(""), "");
  completed->Abandon();
  EXPECT_TRUE(completed->InPlace());
  completed.reset();
  EXPECT_EQ(Text("kept.wav"), "new");
  EXPECT_EQ(
      std::distance(fs::directory_iterator("."), fs::directory_iterator()),
      2);  // kept.wav and sub
}

}  // namespace
}  // namespace zorvelin
