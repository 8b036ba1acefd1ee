// A model of one string space for the model test and the fuzz target: every
// text primitive run on the real string space and on plain std::string
// values side by side, with the blocks that must be held at once counted, so
// that the error each step must raise ("Out of string space", "String
// formula too complex", "Illegal function call", "Out of memory") is known
// before it runs. A step that raises leaves everything as it was.
//
// What the model finds wrong goes to a reporter, which may end the run (the
// fuzz target) or note the failure and let the caller stop (a test).
#ifndef ZORVELIN_TESTS_SUPPORT_STRING_SPACE_MODEL_H_
#define ZORVELIN_TESTS_SUPPORT_STRING_SPACE_MODEL_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/data_segment.h"
#include "runtime/error.h"
#include "runtime/string_space.h"
#include "runtime/text_primitives.h"
#include "support/error_names.h"

namespace zorvelin::testing {

// A text of the string space with the bytes the model says it holds.
struct ModelText {
  Text text;
  std::string model;
  bool intermediate = false;
};

// How often each kind of failure came, to show that a run reached them.
struct ModelTally {
  int out_of_string_space = 0;
  int too_complex = 0;
  int illegal_calls = 0;
  int out_of_memory = 0;
  int files_opened = 0;
};

class StringSpaceModel {
 public:
  static constexpr int kVariables = 8;

  // `literals` become the literal texts of static data; `report` hears
  // every disagreement.
  StringSpaceModel(const std::vector<std::string_view>& literals,
                   std::function<void(const std::string&)> report)
      : report_(std::move(report)) {
    for (int i = 0; i < kVariables; ++i) {
      variables_.push_back(space_.NewVariable());
      models_.emplace_back();
    }
    for (std::string_view bytes : literals) {
      literals_.push_back(
          {bytes.empty() ? space_.EmptyText() : space_.Literal(bytes),
           std::string(bytes), false});
    }
  }

  bool failed() const { return failed_; }
  const ModelTally& tally() const { return tally_; }
  StringSpace& space() { return space_; }

  ModelText Variable(int index) const {
    return {variables_[index], models_[index], false};
  }
  int literal_count() const { return static_cast<int>(literals_.size()); }
  ModelText Literal(int index) const { return literals_[index]; }
  // The intermediates not yet consumed, oldest first.
  int live_count() const { return static_cast<int>(live_.size()); }
  ModelText Live(int index) const { return live_[index]; }
  int file_count() const { return static_cast<int>(files_.size()); }

  // --- The primitives ---------------------------------------------------
  // Each returns its result, or nothing when it raised (the error expected
  // or, reported, another).

  std::optional<ModelText> Make(std::string bytes) {
    // No text is longer than 32,767 bytes.
    const uint16_t expected = bytes.size() > 32767
                                  ? error::kIllegalFunctionCall
                                  : AllocationError(bytes.size());
    Text text;
    if (!Expect(expected,
                [&] { text = space_.MakeIntermediate(AsBytes(bytes)); })) {
      return std::nullopt;
    }
    return Result(text, std::move(bytes));
  }

  std::optional<ModelText> Concat(const ModelText& left,
                                  const ModelText& right) {
    const std::size_t sum = left.model.size() + right.model.size();
    const uint16_t expected =
        sum > 32767 ? error::kIllegalFunctionCall : AllocationError(sum);
    Text text;
    if (!Expect(expected, [&] {
          text = zorvelin::Concat(space_, left.text, right.text);
        })) {
      return std::nullopt;
    }
    Consumed(left);
    Consumed(right);
    return Result(text, left.model + right.model);
  }

  std::optional<ModelText> Substring(const ModelText& source, int16_t start,
                                     int16_t count) {
    const int length = static_cast<int>(source.model.size());
    std::string model;
    uint16_t expected = kNoError;
    if (count < 0 || start < 1) {
      expected = error::kIllegalFunctionCall;
    } else if (start <= length && count > 0) {
      model = source.model.substr(static_cast<std::size_t>(start) - 1,
                                  static_cast<std::size_t>(count));
      expected = AllocationError(model.size());
    }
    Text text;
    if (!Expect(expected, [&] {
          text = zorvelin::Substring(space_, source.text, start, count);
        })) {
      return std::nullopt;
    }
    Consumed(source);
    return Result(text, std::move(model));
  }

  std::optional<ModelText> TrimLeft(const ModelText& source) {
    const std::size_t first = source.model.find_first_not_of(' ');
    std::string model =
        first == std::string::npos ? std::string() : source.model.substr(first);
    Text text;
    if (!Expect(AllocationError(model.size()),
                [&] { text = zorvelin::TrimLeft(space_, source.text); })) {
      return std::nullopt;
    }
    Consumed(source);
    return Result(text, std::move(model));
  }

  std::optional<ModelText> CharFromCode(int16_t code) {
    const bool legal = code >= 0 && code <= 255;
    Text text;
    if (!Expect(legal ? AllocationError(1) : error::kIllegalFunctionCall,
                [&] { text = zorvelin::CharFromCode(space_, code); })) {
      return std::nullopt;
    }
    return Result(text, std::string(1, static_cast<char>(code)));
  }

  // The position FindText gives, or nothing when it raised.
  std::optional<int16_t> Find(int16_t start, const ModelText& text,
                              const ModelText& pattern) {
    int16_t found = 0;
    if (!Expect(start < 1 ? error::kIllegalFunctionCall : kNoError, [&] {
          found = zorvelin::FindText(space_, start, text.text, pattern.text);
        })) {
      return std::nullopt;
    }
    const int16_t expected = FindModel(start, text.model, pattern.model);
    if (found != expected) {
      Report("FindText gave " + std::to_string(found) + " for " +
             std::to_string(expected) + ", from " + std::to_string(start) +
             " in a text of " + std::to_string(text.model.size()) + " bytes");
    }
    Consumed(text);
    Consumed(pattern);
    return found;
  }

  std::optional<bool> Equals(const ModelText& a, const ModelText& b) {
    bool equal = false;
    if (!Expect(kNoError, [&] {
          equal = zorvelin::TextEquals(space_, a.text, b.text);
        })) {
      return std::nullopt;
    }
    if (equal != (a.model == b.model)) {
      Report("TextEquals disagrees with the model");
    }
    Consumed(a);
    Consumed(b);
    return equal;
  }

  // False when it raised.
  bool Assign(int index, const ModelText& source) {
    return AssignTo(variables_[index], models_[index], source);
  }

  void Release(int index) {
    space_.ReleaseText(variables_[index]);
    models_[index].clear();
  }

  void Consume(const ModelText& text) {
    space_.Consume(text.text);
    Consumed(text);
  }

  void ReleaseIntermediates() {
    space_.ReleaseIntermediates();
    live_.clear();
  }

  // --- A procedure with a text local ---------------------------------------
  // As the song reader's LastField: the local takes a value and hands it
  // back as an intermediate; its block is held meanwhile.

  void EnterProcedure() {
    space_.EnterProcedure();
    locals_.push_back({space_.NewVariable(), "", false});
    if (space_.Length(locals_.back().text) != 0) {
      Report("a new local is not empty");
    }
  }
  ModelText Local() const { return locals_.back(); }
  bool AssignLocal(const ModelText& source) {
    return AssignTo(locals_.back().text, locals_.back().model, source);
  }
  std::optional<ModelText> ReturnLocal() {
    const ModelText local = locals_.back();
    Text text;
    if (!Expect(AllocationError(local.model.size()),
                [&] { text = space_.ReturnText(local.text); })) {
      return std::nullopt;
    }
    locals_.back().model.clear();
    if (space_.Length(local.text) != 0) {
      Report("a returned local still holds its text");
    }
    return Result(text, local.model);
  }
  void LeaveProcedure() {
    space_.LeaveProcedure();
    locals_.clear();
  }

  // --- File control blocks --------------------------------------------------

  // Takes a control block of `size` bytes and fills it with a mark of its
  // own; false when it raised.
  bool OpenFile(uint16_t size) {
    // The block fits when some gap of the area can hold it once the string
    // space has given up all its free space.
    std::vector<File> sorted = files_;
    std::sort(sorted.begin(), sorted.end(),
              [](const File& a, const File& b) { return a.place < b.place; });
    int64_t gap_start = kStart + Held() + 2;
    bool fits = false;
    for (const File& file : sorted) {
      if (file.place < gap_start) {
        Report("a control block lies inside the string space");
      }
      fits = fits || file.place - gap_start >= size;
      gap_start = file.place + file.size;
    }
    fits = fits || static_cast<int64_t>(DataSegment::kSize) - gap_start >= size;
    uint16_t place = 0;
    if (!Expect(fits ? kNoError : error::kOutOfMemory,
                [&] { place = space_.heap().AllocateFileBlock(size); })) {
      return false;
    }
    if (place % 2 != 0 || place < kStart + 2 ||
        place + size > DataSegment::kSize) {
      Report("a control block at " + std::to_string(place) + " of " +
             std::to_string(size) + " bytes");
    }
    for (const File& file : files_) {
      if (!(place + size <= file.place || file.place + file.size <= place)) {
        Report("control blocks overlap");
      }
    }
    const auto fill = static_cast<uint8_t>(++tally_.files_opened);
    std::fill_n(segment_.At(place), size, fill);
    files_.push_back({place, size, fill});
    return true;
  }

  void CloseFile(int index) {
    space_.heap().FreeFileBlock(files_[index].place);
    files_.erase(files_.begin() + index);
  }

  // --- Checks ---------------------------------------------------------------

  // After an error abandons a statement: the error-reset hook.
  void ResetAfterError() {
    space_.ReleaseIntermediates();
    live_.clear();
    if (space_.depth() > 0) {
      space_.LeaveProcedure();
      locals_.clear();
    }
  }

  // Between steps, with every procedure left: every text holds what the
  // model says, the slots agree, and no control block was written over.
  void Check() {
    for (std::size_t i = 0; i < variables_.size(); ++i) {
      if (!Holds(variables_[i], models_[i])) {
        Report("variable " + std::to_string(i) + " differs from the model");
      }
    }
    for (const ModelText& literal : literals_) {
      if (!Holds(literal.text, literal.model)) {
        Report("a literal differs from the model");
      }
    }
    for (const ModelText& live : live_) {
      if (!space_.IsIntermediate(live.text) || !Holds(live.text, live.model)) {
        Report("an intermediate differs from the model");
      }
    }
    if (space_.FreeIntermediateSlots() !=
        StringSpace::kIntermediateSlots - live_count()) {
      Report("the free intermediate slots differ from the model");
    }
    if (space_.depth() != 0 || !locals_.empty()) {
      Report("a procedure was left at the wrong depth");
    }
    for (const File& file : files_) {
      if (std::count(segment_.At(file.place),
                     segment_.At(file.place) + file.size,
                     file.fill) != file.size) {
        Report("control block overwritten");
      }
    }
  }

  // The free space gathered (which compacts, and so changes the layout the
  // next steps meet) is all that the held blocks leave.
  void CheckAvailable() {
    const uint32_t available = space_.heap().AvailableBytes();
    if (available != Capacity() - Held()) {
      Report("the free space is " + std::to_string(available) + " bytes, " +
             std::to_string(Capacity() - Held()) + " by the model");
    }
  }

 private:
  static constexpr uint16_t kStart = DataSegment::kStringSpaceStart;

  struct File {
    uint16_t place;
    uint16_t size;
    uint8_t fill;
  };

  static uint32_t BlockBytes(std::size_t length) {
    return length == 0 ? 0 : static_cast<uint32_t>(2 + ((length + 1) & ~1u));
  }

  static int16_t FindModel(int16_t start, const std::string& text,
                           const std::string& pattern) {
    if (start < 1 || text.empty()) {
      return 0;
    }
    const std::size_t at =
        text.find(pattern, static_cast<std::size_t>(start) - 1);
    return at == std::string::npos || at >= text.size()
               ? 0
               : static_cast<int16_t>(at + 1);
  }

  void Report(const std::string& what) {
    failed_ = true;
    report_(what);
  }

  // The blocks held now: variables, live intermediates and locals.
  uint32_t Held() const {
    uint32_t held = 0;
    for (const std::string& model : models_) {
      held += BlockBytes(model.size());
    }
    for (const ModelText& live : live_) {
      held += BlockBytes(live.model.size());
    }
    for (const ModelText& local : locals_) {
      held += BlockBytes(local.model.size());
    }
    return held;
  }

  // What the string space can hold at most: everything up to the lowest
  // open file's control block.
  uint32_t Capacity() const {
    uint32_t lowest = DataSegment::kSize;
    for (const File& file : files_) {
      lowest = std::min<uint32_t>(lowest, file.place);
    }
    return lowest - 2 - kStart;
  }

  // The error that a new intermediate of `length` bytes must raise.
  uint16_t AllocationError(std::size_t length) const {
    if (length == 0) {
      return kNoError;  // the empty text takes neither a slot nor a block
    }
    if (live_count() == StringSpace::kIntermediateSlots) {
      return error::kStringFormulaTooComplex;
    }
    if (Held() + BlockBytes(length) > Capacity()) {
      return error::kOutOfStringSpace;
    }
    return kNoError;
  }

  // Runs `call`, which must raise `expected`; true when it returned.
  template <typename Call>
  bool Expect(uint16_t expected, Call call) {
    uint16_t raised = kNoError;
    try {
      call();
    } catch (const RaisedError& error) {
      raised = error.code();
    }
    if (raised != expected) {
      Report("expected " + ErrorName(expected) + ", got " + ErrorName(raised));
    }
    switch (raised) {
      case error::kOutOfStringSpace:
        ++tally_.out_of_string_space;
        break;
      case error::kStringFormulaTooComplex:
        ++tally_.too_complex;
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
    return raised == kNoError;
  }

  bool AssignTo(Text destination, std::string& model, const ModelText& source) {
    // An intermediate's block is taken over; any other text is copied.
    const uint16_t expected =
        source.intermediate ? kNoError : AllocationError(source.model.size());
    if (!Expect(expected,
                [&] { space_.AssignText(destination, source.text); })) {
      return false;
    }
    Consumed(source);
    model = source.model;
    return true;
  }

  void Consumed(const ModelText& operand) {
    if (!operand.intermediate) {
      return;
    }
    const auto found = std::find_if(
        live_.begin(), live_.end(),
        [&](const ModelText& live) { return live.text == operand.text; });
    if (found == live_.end()) {
      Report("an intermediate consumed twice");
      return;
    }
    live_.erase(found);
  }

  ModelText Result(Text text, std::string model) {
    if (!Holds(text, model)) {
      Report("a result differs from the model");
    }
    if (model.empty()) {
      if (text != space_.EmptyText()) {
        Report("an empty result that is not the shared empty text");
      }
      return {text, std::move(model), false};
    }
    if (!space_.IsIntermediate(text)) {
      Report("a result that is not an intermediate text");
    }
    live_.push_back({text, std::move(model), true});
    return live_.back();
  }

  bool Holds(Text text, const std::string& model) {
    return space_.ToString(text) == model;
  }

  std::function<void(const std::string&)> report_;
  bool failed_ = false;
  DataSegment segment_;
  StringSpace space_{segment_};
  std::vector<Text> variables_;
  std::vector<std::string> models_;
  std::vector<ModelText> literals_;
  std::vector<ModelText> live_;
  std::vector<ModelText> locals_;
  std::vector<File> files_;
  ModelTally tally_;
};

}  // namespace zorvelin::testing

#endif  // ZORVELIN_TESTS_SUPPORT_STRING_SPACE_MODEL_H_
