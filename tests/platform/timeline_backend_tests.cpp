// The timeline backend as the chosen output opens it: chosen by the
// extension in any case, titled by the program, opened without the
// sound-file render or its module, and put in place or thrown away as any
// render.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "audio_test_support.h"
#include "platform/audio/audio_choice.h"
#include "platform/audio/timeline_backend.h"
#include "sound/tone_generator.h"
#include "support/temp_dir.h"

namespace zorvelin {
namespace {

namespace fs = std::filesystem;

std::unique_ptr<SoundBackend> NoDevice(std::FILE*, std::string* reason,
                                       const std::string&, double) {
  ADD_FAILURE() << "the device was opened";
  *reason = "no device here";
  return nullptr;
}
bool NoDevices(std::vector<std::string>*, std::string* reason) {
  ADD_FAILURE() << "the devices were listed";
  *reason = "no device here";
  return false;
}
std::unique_ptr<SoundBackend> NoSoundFile(const std::string&, std::FILE*,
                                          std::string* reason, double) {
  ADD_FAILURE() << "the sound-file render was opened";
  *reason = "no sound files here";
  return nullptr;
}
constexpr BackendMakers kNeither{NoDevice, NoDevices, NoSoundFile};

std::string Text(const fs::path& path) {
  const std::vector<uint8_t> bytes = testing::ReadBytes(path.string());
  return std::string(bytes.begin(), bytes.end());
}

// Plays one 130-tick note on the backend and finishes it.
void PlayANote(SoundBackend& backend) {
  {
    ToneGenerator generator(backend.speaker(), backend.timer());
    ASSERT_EQ(generator.QueueTone(1, 523, 87), QueueResult::kAccepted);
    generator.StartSound();
    generator.WaitForEnd();
  }
  std::string failure;
  EXPECT_TRUE(backend.Finish(&failure)) << failure;
}

TEST(TimelineBackend, TheExtensionChoosesTheFormatInAnyCase) {
  struct Case {
    const char* name;
    std::string starts;
  };
  const Case cases[] = {
      {"a.mid", std::string("MThd\0\0\0\6", 8)},
      {"b.MID", std::string("MThd\0\0\0\6", 8)},
      {"c.svg", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg"},
      {"d.Json", "{\n  \"title\": \"the title\",\n"},
  };
  testing::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path target = dir.path() / c.name;
    EXPECT_TRUE(IsTimelineName(target.string()));
    OpenedBackend opened = OpenChosenBackend(FileOutput{target.string()},
                                             nullptr, kNeither, "the title");
    ASSERT_NE(opened.backend, nullptr);
    PlayANote(*opened.backend);
    EXPECT_EQ(Text(target).rfind(c.starts, 0), 0u) << Text(target);
  }
  for (const char* other : {"a.wav", "a.midi", "mid", "a.mid/b", ".svg.x"}) {
    EXPECT_FALSE(IsTimelineName(other)) << other;
  }
}

// Until Finish, the target is as it was and the new file, which has the
// format's first bytes, has no name in the folder; Abandon leaves nothing.
TEST(TimelineBackend, AbandonedTheTargetStaysAsItWas) {
  testing::TempDir dir;
  const fs::path target = dir.Write("keep.json", "old");
  std::string reason;
  auto backend = OpenTimelineBackend(target.string(), "t", &reason);
  ASSERT_NE(backend, nullptr) << reason;
  EXPECT_EQ(Text(target), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()),
                          fs::directory_iterator()),
            1);
  backend->Abandon();
  std::string failure;
  EXPECT_FALSE(backend->Finish(&failure));
  EXPECT_EQ(failure, "the run was interrupted");
  backend.reset();
  EXPECT_EQ(Text(target), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()),
                          fs::directory_iterator()),
            1);
}

TEST(TimelineBackend, DevNullTakesTheRender) {
  std::string reason;
  auto backend = OpenTimelineBackend("/dev/null", "t", &reason);
  ASSERT_EQ(backend, nullptr) << "/dev/null has no timeline extension";
  EXPECT_NE(reason.find(".mid, .svg, .json or .grub"), std::string::npos)
      << reason;
  testing::TempDir dir;
  const fs::path link = dir.path() / "nothing.svg";
  fs::create_symlink("/dev/null", link);
  backend = OpenTimelineBackend(link.string(), "t", &reason);
  ASSERT_NE(backend, nullptr) << reason;
  PlayANote(*backend);
  EXPECT_TRUE(fs::is_symlink(link));
}

}  // namespace
}  // namespace zorvelin
