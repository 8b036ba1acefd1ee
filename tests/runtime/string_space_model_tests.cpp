// Long random sequences of the text primitives, checked against the model of
// the string space (tests/support/string_space_model.h): contents always
// agree, no intermediate outlives its statement, and every error comes
// exactly when the model says, "Out of string space" when the blocks that
// must be held at once exceed the space in total.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/string_space.h"
#include "support/string_space_model.h"

namespace zorvelin {
namespace {

using testing::ModelTally;
using testing::ModelText;
using testing::StringSpaceModel;

// Unwinds a statement after the error it was expected to raise.
struct Aborted {};

// Longer than one byte can count, and made of a letter that RandomBytes does not produce.
const std::string kLongLiteral(300, 'q');

// Drives one model with one seeded random source. A step is one call of Statement, which builds an
// expression, hands it to the model and then checks the state, whether or not the expression
// failed.
class ModelRun {
 public:
  explicit ModelRun(uint32_t seed)
      : random_(seed),
        model_({",", "/?", " ", "l", "n", "ab", "  a", kLongLiteral},
               [](const std::string& what) { ADD_FAILURE() << what; }) {}

  bool failed() const { return model_.failed(); }
  const ModelTally& tally() const { return model_.tally(); }
  int statements() const { return statements_; }

  void Statement() {
    ++statements_;
    try {
      // Of the 20 equally likely numbers, 12 reach the default case, a plain assignment. The named
      // cases have one or two each.
      switch (Uniform(0, 19)) {
        case 6:
        case 7:
          // Appends a piece and a comma (literal 0) to a variable, the way a list in text form
          // grows. Source and target are drawn separately, so they are sometimes the same
          // variable.
          Assign(Uniform(0, 7),
                 Concat(Concat(model_.Variable(Uniform(0, 7)), Pick(1)),
                        model_.Literal(0)));
          break;
        case 8:
          model_.Release(Uniform(0, 7));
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
      model_.ResetAfterError();
    }
    // Checked after failed statements too, so an error that damaged a variable is caught at the
    // statement that raised it.
    model_.Check();
    if (model_.live_count() != 0) {
      ADD_FAILURE() << "an intermediate outlived statement " << statements_;
    }
    // Compacting changes the layout the next statements meet, so only now
    // and then.
    if (statements_ % 211 == 0) {
      // With 15,000 statements this runs 71 times for a seed.
      model_.CheckAvailable();
    }
  }

 private:
  // Turns an empty result, the model's sign of an expected error, into Aborted. The throw leaves
  // nested calls such as Concat(Pick, Pick) at once, so no later part of the expression is
  // evaluated.
  template <typename T>
  static T Need(std::optional<T> result) {
    if (!result) {
      throw Aborted{};
    }
    return *result;
  }

  // Both ends are included, so an array index needs its size minus one as the upper end.
  int Uniform(int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random_);
  }

  // Four in ten lengths are at most 12, three at most 2,000 and three at most 20,000. Short texts
  // break the space into small blocks, and a few of the longest are enough to fill it.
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
    // For length 0 the count starts at 0 and the body is skipped. That matters because Uniform(0,
    // -1) would be an invalid range.
    for (int i = std::min<int>(length, 16); i > 0; --i) {
      bytes[Uniform(0, static_cast<int>(length) - 1)] =
          kAlphabet[Uniform(0, 8)];
    }
    return bytes;
  }

  // Builds a random operand. From nesting 2 on the range shrinks to 0 to 3, the cases that do not
  // recurse, so Pick(0) joins at most four leaves.
  ModelText Pick(int nesting) {
    switch (Uniform(0, nesting < 2 ? 9 : 3)) {
      case 0:
        return model_.Variable(Uniform(0, 7));
      case 1:
        return model_.Literal(Uniform(0, model_.literal_count() - 1));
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
        return Need(model_.TrimLeft(Pick(nesting + 1)));
      default:
        return Need(
            model_.CharFromCode(static_cast<int16_t>(Uniform(-2, 257))));
    }
  }

  ModelText Make(std::string bytes) {
    return Need(model_.Make(std::move(bytes)));
  }
  ModelText Concat(const ModelText& left, const ModelText& right) {
    return Need(model_.Concat(left, right));
  }
  ModelText Substring(const ModelText& source) {
    const int length = static_cast<int>(source.model.size());
    // One start in ten is -1 or 0, which is illegal. The others run up to two past the end: for
    // length 5, from 1 to 7.
    const auto start = static_cast<int16_t>(
        Uniform(0, 9) == 0 ? Uniform(-1, 0) : Uniform(1, length + 2));
    // One count in ten is the illegal -1. A quarter of the others ask for 32767, more than the
    // text can have left, and the rest lie within its length.
    const auto count = static_cast<int16_t>(
        Uniform(0, 9) == 0 ? -1
                           : (Uniform(0, 3) == 0 ? 32767 : Uniform(0, length)));
    return Need(model_.Substring(source, start, count));
  }
  void Assign(int index, const ModelText& source) {
    if (!model_.Assign(index, source)) {
      throw Aborted{};
    }
  }

  void Find() {
    const auto start = static_cast<int16_t>(Uniform(-1, 30));
    const ModelText text = Pick(1);
    // Half of the patterns are cut from the text itself so that matches do occur. Substring
    // consumes an intermediate source, which Find would then still need, so variable 0 stands in
    // for such a text.
    const ModelText pattern =
        Uniform(0, 1) == 0
            ? Substring(text.intermediate ? model_.Variable(0) : text)
            : Pick(2);
    Need(model_.Find(start, text, pattern));
  }

  void Equals() {
    const ModelText a = Pick(1);
    // Two random texts are seldom equal, so half the time b is built from a's own bytes.
    const ModelText b = Uniform(0, 1) == 0 ? Pick(1) : Make(a.model);
    Need(model_.Equals(a, b));
  }

  // A procedure with a text local whose value it hands back, as the song
  // reader's LastField does.
  void Procedure() {
    model_.EnterProcedure();
    if (!model_.AssignLocal(Pick(0))) {
      // An abort in here skips LeaveProcedure; Statement's handler then calls ResetAfterError
      // before it checks the model.
      throw Aborted{};
    }
    if (Uniform(0, 1) == 0) {
      const ModelText local = model_.Local();
      if (!model_.AssignLocal(
              Concat(local, Make(RandomBytes(RandomLength()))))) {
        throw Aborted{};
      }
    }
    // The value is taken while the local still exists, and the assignment follows after leaving.
    // The result must therefore outlive the procedure's frame.
    const ModelText result = Need(model_.ReturnLocal());
    model_.LeaveProcedure();
    Assign(Uniform(0, 7), result);
  }

  void OpenOrCloseFile() {
    // With no file open it has to open one, and with four open it has to close one. In between it
    // is an even chance.
    if (model_.file_count() != 0 &&
        (model_.file_count() == 4 || Uniform(0, 1) == 0)) {
      model_.CloseFile(Uniform(0, model_.file_count() - 1));
      return;
    }
    // A quarter of the blocks have 600 to 30,000 bytes, large enough to run out of memory; the
    // others have 546 to 672. Both formulas give even sizes.
    const auto size =
        static_cast<uint16_t>(Uniform(0, 3) == 0 ? 2 * Uniform(300, 15000)
                                                 : 544 + 2 * Uniform(1, 64));
    if (!model_.OpenFile(size)) {
      throw Aborted{};
    }
  }

  std::mt19937 random_;
  StringSpaceModel model_;
  int statements_ = 0;
};

TEST(StringSpaceModelTest, RandomSequencesAgreeWithPlainStrings) {
  ModelTally total;
  int statements = 0;
  // Fixed seeds make the runs repeatable, and a fresh ModelRun per seed starts from an empty
  // space.
  for (uint32_t seed : {1u, 2u, 3u, 20240607u}) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    ModelRun run(seed);
    // Stops at the first disagreement, because later statements would only repeat it in other
    // forms.
    for (int i = 0; i < 15000 && !run.failed(); ++i) {
      run.Statement();
    }
    if (run.failed()) {
      ADD_FAILURE() << "the model disagreed at statement " << run.statements();
    }
    statements += run.statements();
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
      statements, total.out_of_string_space, total.illegal_calls,
      total.out_of_memory, total.files_opened);
}

}  // namespace
}  // namespace zorvelin
