// ZORVELIN_SPEAKER read into its model: the values a chain takes and those
// it refuses, with the value meant; the response is measured from renders
// in tests/e2e/speaker_model_tests.cpp.
#include <gtest/gtest.h>

#include <string>

#include "platform/audio/speaker_choice.h"

namespace zorvelin {
namespace {

// Pins down one environment value from three sides: which filter chains parse, which model a name
// or chain becomes, and what a refused value is told. The tables share no state, so each row
// stands alone, and SCOPED_TRACE names the row that failed. The accepted rows include both ends of
// each range, orders 1 and 16 and corners 10 and 20000, with refused rows just outside them.
TEST(ParseFilterChain, TakesOrdersAndCornersInRange) {
  struct Case {
    const char* value;
    size_t stages;  // 0: refused
  } cases[] = {
      {"hpf:1:10", 1},
      {"lpf:16:20000", 1},
      {"hpf:3:120,lpf:3:4300", 2},
      {"lpf:2:4300.5", 1},
      {"hpf:2:200,hpf:2:200,lpf:4:3000", 3},
      {"hpf:0:100", 0},
      {"hpf:17:100", 0},
      {"hpf:3:9.99", 0},
      {"lpf:3:20000.1", 0},
      {"hpf:3", 0},
      {"lpf:2:", 0},
      {"hpf:3:120,", 0},
      {",hpf:3:120", 0},
      {"HPF:3:120", 0},
      {"hpf:3:120 ", 0},
      {"hpf:-3:120", 0},
      {"hpf:3:1e3", 0},
      {"hpf:3:.5", 0},
      {"bpf:3:120", 0},
      {"hpf:3:120:4", 0},
      {"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const auto chain = ParseFilterChain(c.value);
    // An empty optional counts as 0, so a chain accepted with no stages would look the same as a
    // refusal here.
    EXPECT_EQ(chain ? chain->size() : 0, c.stages);
  }
}

TEST(SpeakerModelFrom, NamesEachModelAndTakesEmptyAsUnset) {
  // The cast gives all three entries one type; a bare nullptr would stop the list's type from
  // being deduced.
  for (const char* ideal : {static_cast<const char*>(nullptr), "", "ideal"}) {
    const auto model = SpeakerModelFrom(ideal);
    ASSERT_TRUE(model);
    EXPECT_EQ(model->name, "ideal");
    EXPECT_TRUE(model->sections.empty());
    EXPECT_EQ(model->gain, 1.0);
    EXPECT_EQ(model->ring_samples, 0);
  }
  for (const SpeakerModelRow* row : SpeakerModels()) {
    // The temporary string dies when this statement ends, so the name compared below must not
    // point into it.
    const auto model = SpeakerModelFrom(std::string(row->name).c_str());
    ASSERT_TRUE(model) << row->name;
    EXPECT_EQ(model->name, row->name);
    EXPECT_EQ(model->sections.empty(), row->stages.empty()) << row->name;
  }
  // Every section the design makes is stable, up to the highest orders at
  // the edges of the range.
  for (const char* chain : {"hpf:16:10", "lpf:16:20000", "hpf:16:20000",
                            "lpf:16:10", "hpf:1:10,lpf:1:20000"}) {
    SCOPED_TRACE(chain);
    const auto model = SpeakerModelFrom(chain);
    ASSERT_TRUE(model);
    for (const FilterSection& s : model->sections) {
      // Both poles of z^2 + a1 z + a2 lie inside the unit circle exactly when these two bounds
      // hold. For a1 = -1.8 and a2 = 0.81, a double pole at 0.9, 1.8 is just under 1.81.
      EXPECT_LT(std::abs(s.a2), 1);
      EXPECT_LT(std::abs(s.a1), 1 + s.a2);
    }
    EXPECT_GT(model->ring_samples, 0);
  }
  // A known name with something after it is refused, not matched by its beginning.
  EXPECT_FALSE(SpeakerModelFrom("cone2"));
}

// Suggestions go beyond spelling: "hpf:20:5" has both numbers brought to their nearest limits,
// giving "hpf:16:10".
TEST(SpeakerRefusal, NamesTheNearestValue) {
  struct Case {
    const char* value;
    const char* nearest;  // empty: none is near
  } cases[] = {
      {"Cone", "cone"},
      {" piezo ", "piezo"},
      {"buzzer", "piezo"},
      {"square", "ideal"},
      {"kone", "cone"},
      {"hpf:3:120;lpf:3:4300", "hpf:3:120,lpf:3:4300"},
      {"HPF:3:120", "hpf:3:120"},
      {"hpf:20:5", "hpf:16:10"},
      {"lfp:2:3000", "lpf:2:3000"},
      {"hpf", ""},
      {"loud", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string line = SpeakerRefusal(c.value);
    EXPECT_TRUE(line.starts_with(std::string("ZORVELIN_SPEAKER is \"") +
                                 c.value +
                                 "\", which is not one of ideal, "
                                 "cone, piezo or a chain"))
        << line;
    // With nothing near, the line must stop at the list of accepted forms, so a stray suggestion
    // fails the row too.
    const std::string ending =
        *c.nearest == '\0' ? "Hz)"
                           : std::string("; did you mean ") + c.nearest + "?";
    EXPECT_TRUE(line.ends_with(ending)) << line;
  }
}

}  // namespace
}  // namespace zorvelin
