// Long random sequences of the text primitives, checked against plain
// std::string values and a count of the blocks that must be held at once:
// contents always agree, no intermediate outlives its statement, and "Out of
// string space" comes exactly when those blocks exceed the space in total.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "runtime/data_segment.h"
#include "runtime/error.h"
#include "runtime/string_space.h"
#include "runtime/text_primitives.h"

namespace zorvelin {
namespace {

constexpr uint16_t kStart = DataSegment::kStringSpaceStart;

uint32_t BlockBytes(std::size_t length) {
  return length == 0 ? 0 : static_cast<uint32_t>(2 + ((length + 1) & ~1u));
}

// Unwinds a statement after the error it was expected to raise.
struct Aborted {};

struct Operand {
  Text text;
  std::string model;
  bool intermediate = false;
};

struct OpenFile {
  uint16_t place;
  uint16_t size;
  uint8_t fill;
};

struct Tally {
  int statements = 0;
  int out_of_string_space = 0;
  int illegal_calls = 0;
  int out_of_memory = 0;
  int files_opened = 0;
};

class ModelRun {
 public:
  explicit ModelRun(uint32_t seed) : random_(seed) {
    for (int i = 0; i < 8; ++i) {
      variables_.push_back(space_.NewVariable());
      models_.emplace_back();
    }
    for (std::string bytes : {",", "/?", " ", "l", "n", "ab", "  a"}) {
      literals_.push_back({space_.Literal(bytes), bytes, false});
    }
    literals_.push_back(
        {space_.Literal(std::string(300, 'q')), std::string(300, 'q'), false});
  }

  void Statement() {
    ++tally_.statements;
    try {
      switch (Uniform(0, 19)) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
          Assign(Uniform(0, 7), Pick(0));
          break;
        case 6:
        case 7:
          Assign(Uniform(0, 7), Concat(Concat(Variable(Uniform(0, 7)), Pick(1)),
                                       literals_[0]));
          break;
        case 8:
          Release(Uniform(0, 7));
          break;
        case 9:
          Find();
          break;
        case 10:
          Equals();
          break;
        case 11:
        case 12:
          Procedure();
          break;
        case 13:
          OpenOrCloseFile();
          break;
        default:
          Assign(Uniform(0, 7), Pick(0));
          break;
      }
    } catch (const Aborted&) {
      // The error-reset hook, then the statement is abandoned.
      space_.ReleaseIntermediates();
      live_.clear();
      if (space_.depth() > 0) {
        space_.LeaveProcedure();
        locals_.clear();
      }
    }
    CheckBetweenStatements();
  }

  const Tally& tally() const { return tally_; }

 private:
  // --- The model ------------------------------------------------------------

  uint32_t Held() const {
    uint32_t held = 0;
    for (const std::string& model : models_) {
      held += BlockBytes(model.size());
    }
    for (const Operand& operand : live_) {
      held += BlockBytes(operand.model.size());
    }
    for (const Operand& operand : locals_) {
      held += BlockBytes(operand.model.size());
    }
    return held;
  }

  // What the string space can hold at most: everything up to the lowest open
  // file's control block.
  uint32_t Capacity() const {
    uint32_t lowest = DataSegment::kSize;
    for (const OpenFile& file : files_) {
      lowest = std::min<uint32_t>(lowest, file.place);
    }
    return lowest - 2 - kStart;
  }

  // The error an allocation of `length` bytes must raise, if any.
  std::optional<uint16_t> AllocationError(std::size_t length) const {
    if (length > 0 && Held() + BlockBytes(length) > Capacity()) {
      return error::kOutOfStringSpace;
    }
    return std::nullopt;
  }

  template <typename Call>
  auto Expect(std::optional<uint16_t> expected, Call call) {
    try {
      auto result = call();
      EXPECT_FALSE(expected)
          << "returned instead of raising " << expected.value_or(0);
      if (expected) {
        throw Aborted{};
      }
      return result;
    } catch (const RaisedError& raised) {
      EXPECT_EQ(raised.code(), expected.value_or(0));
      switch (raised.code()) {
        case error::kOutOfStringSpace:
          ++tally_.out_of_string_space;
          break;
        case error::kIllegalFunctionCall:
          ++tally_.illegal_calls;
          break;
        case error::kOutOfMemory:
          ++tally_.out_of_memory;
          break;
        default:
          break;
      }
      throw Aborted{};
    }
  }

  void Consumed(const Operand& operand) {
    if (!operand.intermediate) {
      return;
    }
    auto found = std::find_if(
        live_.begin(), live_.end(),
        [&](const Operand& live) { return live.text == operand.text; });
    ASSERT_NE(found, live_.end());
    live_.erase(found);
  }

  Operand Result(Text text, std::string model) {
    EXPECT_EQ(space_.ToString(text), model);
    if (model.empty()) {
      EXPECT_EQ(text, space_.EmptyText());
      return {text, model, false};
    }
    EXPECT_TRUE(space_.IsIntermediate(text));
    live_.push_back({text, model, true});
    return live_.back();
  }

  // --- Random choices -------------------------------------------------------

  int Uniform(int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random_);
  }

  std::size_t RandomLength() {
    switch (Uniform(0, 9)) {
      case 0:
      case 1:
      case 2:
      case 3:
        return Uniform(0, 12);
      case 4:
      case 5:
      case 6:
        return Uniform(0, 2000);
      default:
        return Uniform(0, 20000);
    }
  }

  std::string RandomBytes(std::size_t length) {
    static constexpr char kAlphabet[] = {' ', ' ',  'a',  'b',   'b',
                                         ',', '\t', '\0', '\xFF'};
    std::string bytes(length, ' ');
    // Long runs of one byte keep this cheap; a few random bytes vary them.
    const char fill = kAlphabet[Uniform(0, 8)];
    std::fill(bytes.begin(), bytes.end(), fill);
    for (int i = std::min<int>(length, 16); i > 0; --i) {
      bytes[Uniform(0, static_cast<int>(length) - 1)] =
          kAlphabet[Uniform(0, 8)];
    }
    return bytes;
  }

  Operand Variable(int index) {
    return {variables_[index], models_[index], false};
  }

  Operand Pick(int nesting) {
    const int choice = Uniform(0, nesting < 2 ? 9 : 3);
    switch (choice) {
      case 0:
        return Variable(Uniform(0, 7));
      case 1:
        return literals_[Uniform(0, static_cast<int>(literals_.size()) - 1)];
      case 2:
      case 3:
        return Make(RandomBytes(RandomLength()));
      case 4:
      case 5:
        return Concat(Pick(nesting + 1), Pick(nesting + 1));
      case 6:
      case 7:
        return Substring(Pick(nesting + 1));
      case 8:
        return TrimLeft(Pick(nesting + 1));
      default:
        return CharFromCode(static_cast<int16_t>(Uniform(-2, 257)));
    }
  }

  // --- The primitives under the model ---------------------------------------

  Operand Make(std::string bytes) {
    const Text text = Expect(AllocationError(bytes.size()), [&] {
      return space_.MakeIntermediate(AsBytes(bytes));
    });
    return Result(text, bytes);
  }

  Operand Concat(Operand left, Operand right) {
    const std::size_t sum = left.model.size() + right.model.size();
    const std::optional<uint16_t> expected =
        sum > 32767 ? std::optional<uint16_t>(error::kIllegalFunctionCall)
                    : AllocationError(sum);
    const Text text = Expect(expected, [&] {
      return zorvelin::Concat(space_, left.text, right.text);
    });
    Consumed(left);
    Consumed(right);
    return Result(text, left.model + right.model);
  }

  Operand Substring(Operand source) {
    const int length = static_cast<int>(source.model.size());
    const auto start = static_cast<int16_t>(
        Uniform(0, 9) == 0 ? Uniform(-1, 0) : Uniform(1, length + 2));
    const auto count = static_cast<int16_t>(
        Uniform(0, 9) == 0 ? -1
                           : (Uniform(0, 3) == 0 ? 32767 : Uniform(0, length)));
    std::string model;
    std::optional<uint16_t> expected;
    if (count < 0 || start < 1) {
      expected = error::kIllegalFunctionCall;
    } else if (start <= length && count > 0) {
      model = source.model.substr(start - 1, count);
      expected = AllocationError(model.size());
    }
    const Text text = Expect(expected, [&] {
      return zorvelin::Substring(space_, source.text, start, count);
    });
    Consumed(source);
    return Result(text, model);
  }

  Operand TrimLeft(Operand source) {
    const std::size_t first = source.model.find_first_not_of(' ');
    const std::string model =
        first == std::string::npos ? "" : source.model.substr(first);
    const Text text = Expect(AllocationError(model.size()), [&] {
      return zorvelin::TrimLeft(space_, source.text);
    });
    Consumed(source);
    return Result(text, model);
  }

  Operand CharFromCode(int16_t code) {
    const bool legal = code >= 0 && code <= 255;
    const Text text =
        Expect(legal ? AllocationError(1)
                     : std::optional<uint16_t>(error::kIllegalFunctionCall),
               [&] { return zorvelin::CharFromCode(space_, code); });
    return Result(text, std::string(1, static_cast<char>(code)));
  }

  void AssignTo(Text destination, std::string& model, const Operand& source) {
    const std::optional<uint16_t> expected =
        source.intermediate ? std::nullopt
                            : AllocationError(source.model.size());
    Expect(expected, [&] {
      space_.AssignText(destination, source.text);
      return 0;
    });
    Consumed(source);
    model = source.model;
  }

  void Assign(int index, const Operand& source) {
    AssignTo(variables_[index], models_[index], source);
  }

  void Release(int index) {
    space_.ReleaseText(variables_[index]);
    models_[index].clear();
  }

  void Find() {
    const auto start = static_cast<int16_t>(Uniform(-1, 30));
    Operand text = Pick(1);
    Operand pattern = Uniform(0, 1) == 0
                          ? Substring(text.intermediate ? Variable(0) : text)
                          : Pick(2);
    int16_t expected = 0;
    if (start >= 1 && !text.model.empty()) {
      const std::size_t at = text.model.find(pattern.model, start - 1);
      expected = at == std::string::npos || at >= text.model.size()
                     ? 0
                     : static_cast<int16_t>(at + 1);
    }
    const int16_t found = Expect(
        start < 1 ? std::optional<uint16_t>(error::kIllegalFunctionCall)
                  : std::nullopt,
        [&] {
          return zorvelin::FindText(space_, start, text.text, pattern.text);
        });
    EXPECT_EQ(found, expected)
        << start << " in a text of " << text.model.size() << " bytes";
    Consumed(text);
    Consumed(pattern);
  }

  void Equals() {
    Operand a = Pick(1);
    Operand b = Uniform(0, 1) == 0 ? Pick(1) : Make(a.model);
    const bool equal = Expect(std::nullopt, [&] {
      return zorvelin::TextEquals(space_, a.text, b.text);
    });
    EXPECT_EQ(equal, a.model == b.model);
    Consumed(a);
    Consumed(b);
  }

  // A procedure with a text local whose value it hands back, as the song
  // reader's LastField does.
  void Procedure() {
    space_.EnterProcedure();
    locals_.push_back({space_.NewVariable(), "", false});
    EXPECT_EQ(space_.Length(locals_.back().text), 0);
    AssignTo(locals_.back().text, locals_.back().model, Pick(0));
    if (Uniform(0, 1) == 0) {
      const Operand local = locals_.back();
      AssignTo(local.text, locals_.back().model,
               Concat(local, Make(RandomBytes(RandomLength()))));
    }
    const Operand local = locals_.back();
    const Text text = Expect(AllocationError(local.model.size()),
                             [&] { return space_.ReturnText(local.text); });
    locals_.back().model.clear();
    EXPECT_EQ(space_.Length(local.text), 0);
    const Operand result = Result(text, local.model);
    space_.LeaveProcedure();
    locals_.clear();
    Assign(Uniform(0, 7), result);
  }

  void OpenOrCloseFile() {
    if (!files_.empty() && (files_.size() == 4 || Uniform(0, 1) == 0)) {
      const int index = Uniform(0, static_cast<int>(files_.size()) - 1);
      space_.heap().FreeFileBlock(files_[index].place);
      files_.erase(files_.begin() + index);
      return;
    }
    const auto size =
        static_cast<uint16_t>(Uniform(0, 3) == 0 ? 2 * Uniform(300, 15000)
                                                 : 544 + 2 * Uniform(1, 64));
    // The control block fits when some gap of the area can hold it once the
    // string space has given up all its free space.
    std::vector<OpenFile> sorted = files_;
    std::sort(
        sorted.begin(), sorted.end(),
        [](const OpenFile& a, const OpenFile& b) { return a.place < b.place; });
    int64_t gap_start = kStart + Held() + 2;
    bool fits = false;
    for (const OpenFile& file : sorted) {
      ASSERT_GE(file.place, gap_start);
      fits = fits || file.place - gap_start >= size;
      gap_start = file.place + file.size;
    }
    fits = fits || static_cast<int64_t>(DataSegment::kSize) - gap_start >= size;
    const uint16_t place = Expect(
        fits ? std::nullopt : std::optional<uint16_t>(error::kOutOfMemory),
        [&] { return space_.heap().AllocateFileBlock(size); });
    ASSERT_EQ(place % 2, 0);
    ASSERT_GE(place, kStart + 2);
    ASSERT_LE(place + size, DataSegment::kSize);
    for (const OpenFile& file : files_) {
      ASSERT_TRUE(place + size <= file.place || file.place + file.size <= place)
          << "control blocks overlap";
    }
    const auto fill = static_cast<uint8_t>(++tally_.files_opened);
    std::fill_n(segment_.At(place), size, fill);
    files_.push_back({place, size, fill});
  }

  void CheckBetweenStatements() {
    ASSERT_EQ(space_.FreeIntermediateSlots(), StringSpace::kIntermediateSlots)
        << "statement " << tally_.statements;
    ASSERT_TRUE(live_.empty());
    ASSERT_EQ(space_.depth(), 0);
    for (std::size_t i = 0; i < variables_.size(); ++i) {
      ASSERT_EQ(space_.ToString(variables_[i]), models_[i])
          << "variable " << i << " after statement " << tally_.statements;
    }
    for (const Operand& literal : literals_) {
      ASSERT_EQ(space_.ToString(literal.text), literal.model);
    }
    for (const OpenFile& file : files_) {
      ASSERT_EQ(std::count(segment_.At(file.place),
                           segment_.At(file.place) + file.size, file.fill),
                file.size)
          << "control block overwritten";
    }
    // Compacting changes the layout the next statements meet, so only now
    // and then.
    if (tally_.statements % 211 == 0) {
      ASSERT_EQ(space_.heap().AvailableBytes(), Capacity() - Held());
    }
  }

  DataSegment segment_;
  StringSpace space_{segment_};
  std::mt19937 random_;
  std::vector<Text> variables_;
  std::vector<std::string> models_;
  std::vector<Operand> literals_;
  std::vector<Operand> live_;
  std::vector<Operand> locals_;
  std::vector<OpenFile> files_;
  Tally tally_;
};

TEST(StringSpaceModelTest, RandomSequencesAgreeWithPlainStrings) {
  Tally total;
  for (uint32_t seed : {1u, 2u, 3u, 20240607u}) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    ModelRun run(seed);
    for (int i = 0; i < 15000 && !testing::Test::HasFatalFailure(); ++i) {
      run.Statement();
    }
    total.statements += run.tally().statements;
    total.out_of_string_space += run.tally().out_of_string_space;
    total.illegal_calls += run.tally().illegal_calls;
    total.out_of_memory += run.tally().out_of_memory;
    total.files_opened += run.tally().files_opened;
  }
  // The sequences must have reached every kind of failure.
  EXPECT_GT(total.out_of_string_space, 50);
  EXPECT_GT(total.illegal_calls, 50);
  EXPECT_GT(total.out_of_memory, 5);
  EXPECT_GT(total.files_opened, 100);
  std::printf(
      "%d statements: %d out of string space, %d illegal calls, "
      "%d out of memory, %d control blocks\n",
      total.statements, total.out_of_string_space, total.illegal_calls,
      total.out_of_memory, total.files_opened);
}

}  // namespace
}  // namespace zorvelin
