// Arbitrary sequences of the text primitives on one string space, checked
// against plain std::string values after every step: the contents of every
// variable and intermediate, the errors each step raises (5, 14, 16, and 7
// for the file-control-block area), and that a failed step changes nothing.
//
// Until a file control block has been taken, the blocks that must be held
// at once are counted exactly, so "Out of string space" is expected exactly
// when they exceed the 60,986 bytes in total. Afterwards the file area's
// layout decides how much the string space can take back; an "Out of string
// space" is then checked against AvailableBytes, which gathers all free
// space (and which the step has not changed, having failed).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/data_segment.h"
#include "runtime/error.h"
#include "runtime/string_space.h"
#include "runtime/text_primitives.h"
#include "simulated_sound.h"

namespace zorvelin::fuzzing {
namespace {

constexpr uint32_t kCapacity = DataSegment::kStringSpaceCapacity;
constexpr int kVariables = 8;
constexpr std::size_t kMaxFileBlocks = 16;

uint32_t BlockBytes(std::size_t length) {
  return length == 0 ? 0 : static_cast<uint32_t>(2 + ((length + 1) & ~1u));
}

class Input {
 public:
  explicit Input(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  bool empty() const { return at_ >= bytes_.size(); }
  uint8_t Byte() { return empty() ? 0 : bytes_[at_++]; }
  int16_t Word() {
    const uint16_t low = Byte();
    return static_cast<int16_t>(low | (Byte() << 8));
  }
  // A small number near the edges that matter most of the time, any 16-bit
  // number otherwise.
  int16_t Number() {
    const uint8_t kind = Byte();
    if (kind < 0xC0) {
      return static_cast<int16_t>(static_cast<int>(kind % 40) - 4);
    }
    return Word();
  }

 private:
  std::span<const uint8_t> bytes_;
  std::size_t at_ = 0;
};

struct Live {
  Text text;
  std::string model;
};

// An operand of one step: a variable, a literal or a live intermediate.
struct Operand {
  Text text;
  std::string model;
  int live = -1;  // index among the live intermediates, -1 for none
};

class Run {
 public:
  Run() : space_(segment_) {
    for (int i = 0; i < kVariables; ++i) {
      variables_.push_back(space_.NewVariable());
      models_.emplace_back();
    }
    for (std::string_view bytes :
         {std::string_view(","), std::string_view(" "), std::string_view("ab"),
          std::string_view("  a b"), std::string_view("\t x"),
          std::string_view("a much longer literal of forty bytes.....")}) {
      literals_.push_back({space_.Literal(bytes), std::string(bytes)});
    }
    literals_.push_back({space_.EmptyText(), std::string()});
  }

  void Step(Input& in) {
    switch (in.Byte() % 15) {
      case 0:
      case 1:
        Assign(in);
        break;
      case 2:
        Release(in);
        break;
      case 3:
        Concat(in);
        break;
      case 4:
        Equals(in);
        break;
      case 5:
        CharFromCode(in);
        break;
      case 6:
        Find(in);
        break;
      case 7:
        Substring(in);
        break;
      case 8:
        TrimLeft(in);
        break;
      case 9:
        MakeIntermediate(in);
        break;
      case 10:
        ConsumeOne(in);
        break;
      case 11:
        Procedure(in);
        break;
      case 12:
        space_.ReleaseIntermediates();
        live_.clear();
        break;
      case 13:
        FileBlock(in);
        break;
      case 14:
        CheckAvailable();
        break;
    }
    CheckAll();
  }

 private:
  // --- The model ------------------------------------------------------------
  uint32_t Used() const {
    uint32_t used = 0;
    for (const std::string& model : models_) {
      used += BlockBytes(model.size());
    }
    for (const Live& live : live_) {
      used += BlockBytes(live.model.size());
    }
    return used;
  }

  // The error an allocation of `length` bytes for a new intermediate raises
  // with `extra` more bytes of blocks held than the model counts.
  uint16_t AllocationError(std::size_t length, uint32_t extra = 0) const {
    if (length == 0) {
      return 0;
    }
    if (live_.size() == StringSpace::kIntermediateSlots) {
      return error::kStringFormulaTooComplex;
    }
    if (!files_used_ && Used() + extra + BlockBytes(length) > kCapacity) {
      return error::kOutOfStringSpace;
    }
    return 0;
  }

  Operand Pick(Input& in, int not_live = -1) {
    const uint8_t b = in.Byte();
    const int which = b / 3;
    switch (b % 3) {
      case 2:
        if (!live_.empty()) {
          const int index = which % static_cast<int>(live_.size());
          if (index != not_live) {
            return {live_[index].text, live_[index].model, index};
          }
        }
        [[fallthrough]];
      case 0: {
        const int index = which % kVariables;
        return {variables_[index], models_[index], -1};
      }
      default: {
        const auto& literal = literals_[which % literals_.size()];
        return {literal.text, literal.model, -1};
      }
    }
  }

  // Removes the live intermediates among `operands` (indices, any order).
  void Consumed(std::initializer_list<int> operands) {
    std::vector<int> indices;
    for (int index : operands) {
      if (index >= 0) {
        indices.push_back(index);
      }
    }
    std::sort(indices.rbegin(), indices.rend());
    for (int index : indices) {
      live_.erase(live_.begin() + index);
    }
  }

  void Push(Text result, std::string model) {
    if (model.empty()) {
      if (result != space_.EmptyText()) {
        Fail("an empty result that is not the shared empty text");
      }
      return;
    }
    if (!space_.IsIntermediate(result)) {
      Fail("a result that is not an intermediate text");
    }
    live_.push_back({result, std::move(model)});
  }

  // Runs `step`, which must raise `expected` (0 for none); false when it
  // raised. An unexpected code or outcome stops the run.
  template <typename Step>
  bool Expect(uint16_t expected, uint32_t needed, Step step) {
    uint16_t raised = 0;
    try {
      step();
    } catch (const RaisedError& error) {
      raised = error.code();
    }
    if (files_used_ && raised == error::kOutOfStringSpace && expected == 0) {
      // The file area holds space back: the failure must be real.
      if (space_.heap().AvailableBytes() >= needed) {
        Fail("out of string space with room for the block");
      }
      expected = raised;
    }
    if (raised != expected) {
      std::fprintf(stderr, "expected error %u, got %u\n", expected, raised);
      Fail("a step raised the wrong error");
    }
    return raised == 0;
  }

  // --- The steps ------------------------------------------------------------
  void Assign(Input& in) {
    const int index = in.Byte() % kVariables;
    const Operand source = Pick(in);
    uint16_t expected = 0;
    if (source.live < 0) {
      expected = AllocationError(source.model.size());
    }
    if (Expect(expected, BlockBytes(source.model.size()),
               [&] { space_.AssignText(variables_[index], source.text); })) {
      models_[index] = source.model;
      Consumed({source.live});
    }
  }

  void Release(Input& in) {
    const int index = in.Byte() % kVariables;
    space_.ReleaseText(variables_[index]);
    models_[index].clear();
  }

  void Concat(Input& in) {
    const Operand left = Pick(in);
    const Operand right = Pick(in, left.live);
    const std::size_t sum = left.model.size() + right.model.size();
    const uint16_t expected =
        sum > 32767 ? error::kIllegalFunctionCall : AllocationError(sum);
    Text result;
    if (Expect(expected, BlockBytes(sum), [&] {
          result = zorvelin::Concat(space_, left.text, right.text);
        })) {
      Consumed({left.live, right.live});
      Push(result, left.model + right.model);
    }
  }

  void Equals(Input& in) {
    const Operand a = Pick(in);
    const Operand b = Pick(in, a.live);
    bool equal = false;
    Expect(0, 0, [&] { equal = zorvelin::TextEquals(space_, a.text, b.text); });
    if (equal != (a.model == b.model)) {
      Fail("TextEquals disagrees with the model");
    }
    Consumed({a.live, b.live});
  }

  void CharFromCode(Input& in) {
    const int16_t code = in.Number() * 7;
    const uint16_t expected = code < 0 || code > 255
                                  ? error::kIllegalFunctionCall
                                  : AllocationError(1);
    Text result;
    if (Expect(expected, BlockBytes(1),
               [&] { result = zorvelin::CharFromCode(space_, code); })) {
      Push(result, std::string(1, static_cast<char>(code)));
    }
  }

  static int16_t FindModel(int16_t start, const std::string& text,
                           const std::string& pattern) {
    if (text.empty()) {
      return 0;
    }
    if (pattern.empty()) {
      return start <= static_cast<int>(text.size()) ? start : 0;
    }
    if (static_cast<std::size_t>(start) > text.size()) {
      return 0;
    }
    const std::size_t at =
        text.find(pattern, static_cast<std::size_t>(start) - 1);
    return at == std::string::npos ? 0 : static_cast<int16_t>(at + 1);
  }

  void Find(Input& in) {
    const int16_t start = in.Number();
    const Operand text = Pick(in);
    const Operand pattern = Pick(in, text.live);
    int16_t found = 0;
    if (Expect(start < 1 ? error::kIllegalFunctionCall : 0, 0, [&] {
          found = zorvelin::FindText(space_, start, text.text, pattern.text);
        })) {
      if (found != FindModel(start, text.model, pattern.model)) {
        Fail("FindText disagrees with the model");
      }
      Consumed({text.live, pattern.live});
    }
  }

  void Substring(Input& in) {
    const Operand text = Pick(in);
    const int16_t start = in.Number();
    const int16_t length = in.Byte() >= 0xF0 ? 32767 : in.Number();
    std::string model;
    uint16_t expected = 0;
    if (length < 0 || start < 1) {
      expected = error::kIllegalFunctionCall;
    } else if (static_cast<std::size_t>(start) <= text.model.size()) {
      model = text.model.substr(static_cast<std::size_t>(start) - 1,
                                static_cast<std::size_t>(length));
      expected = AllocationError(model.size());
    }
    Text result;
    if (Expect(expected, BlockBytes(model.size()), [&] {
          result = zorvelin::Substring(space_, text.text, start, length);
        })) {
      Consumed({text.live});
      Push(result, model);
    }
  }

  void TrimLeft(Input& in) {
    const Operand text = Pick(in);
    const std::size_t first = text.model.find_first_not_of(' ');
    const std::string model =
        first == std::string::npos ? std::string() : text.model.substr(first);
    Text result;
    if (Expect(AllocationError(model.size()), BlockBytes(model.size()),
               [&] { result = zorvelin::TrimLeft(space_, text.text); })) {
      Consumed({text.live});
      Push(result, model);
    }
  }

  void MakeIntermediate(Input& in) {
    // Mostly short texts from the input, sometimes long ones of a pattern,
    // so that the space and the length limit are reached.
    const uint8_t kind = in.Byte();
    std::string bytes;
    if (kind < 0xE0) {
      const int length = kind % 24;
      for (int i = 0; i < length; ++i) {
        bytes += static_cast<char>(in.Byte());
      }
    } else {
      const std::size_t length =
          static_cast<std::size_t>(in.Byte()) * 128 + in.Byte();
      bytes.assign(length, static_cast<char>('A' + kind % 26));
    }
    // No text is longer than 32,767 bytes.
    const uint16_t expected = bytes.size() > 32767
                                  ? error::kIllegalFunctionCall
                                  : AllocationError(bytes.size());
    Text result;
    if (Expect(expected, BlockBytes(bytes.size()),
               [&] { result = space_.MakeIntermediate(AsBytes(bytes)); })) {
      Push(result, bytes);
    }
  }

  void ConsumeOne(Input& in) {
    const Operand text = Pick(in);
    space_.Consume(text.text);
    Consumed({text.live});
  }

  // A procedure that returns a text: its local takes the operand, and the
  // local's content comes back as an intermediate.
  void Procedure(Input& in) {
    const Operand source = Pick(in);
    space_.EnterProcedure();
    const Text local = space_.NewVariable();
    const uint16_t assign_error =
        source.live < 0 ? AllocationError(source.model.size()) : 0;
    const bool assigned =
        Expect(assign_error, BlockBytes(source.model.size()),
               [&] { space_.AssignText(local, source.text); });
    if (assigned) {
      Consumed({source.live});
      // The local's block is held while the result is allocated.
      Text result;
      if (Expect(AllocationError(source.model.size(),
                                 BlockBytes(source.model.size())),
                 BlockBytes(source.model.size()),
                 [&] { result = space_.ReturnText(local); })) {
        Push(result, source.model);
      }
    }
    space_.LeaveProcedure();
  }

  void FileBlock(Input& in) {
    const uint8_t kind = in.Byte();
    if (kind < 0x80 && !file_blocks_.empty()) {
      const std::size_t index = kind % file_blocks_.size();
      space_.heap().FreeFileBlock(file_blocks_[index]);
      file_blocks_.erase(file_blocks_.begin() +
                         static_cast<std::ptrdiff_t>(index));
      return;
    }
    if (file_blocks_.size() == kMaxFileBlocks) {
      return;
    }
    // Control-block sizes as opening a file takes them, and smaller ones.
    const uint16_t size = kind >= 0xC0
                              ? static_cast<uint16_t>(556 + 2 * (kind % 40))
                              : static_cast<uint16_t>(2 + 2 * (in.Byte() % 64));
    files_used_ = true;
    try {
      file_blocks_.push_back(space_.heap().AllocateFileBlock(size));
    } catch (const RaisedError& raised) {
      if (raised.code() != error::kOutOfMemory) {
        Fail("taking a file control block raised an error other than 7");
      }
    }
  }

  void CheckAvailable() {
    const uint16_t available = space_.heap().AvailableBytes();
    if (!files_used_ && available != kCapacity - Used()) {
      Fail("the free space is not what the held blocks leave");
    }
  }

  bool Holds(Text text, const std::string& model) const {
    const std::span<const uint8_t> bytes = space_.Bytes(text);
    return std::equal(bytes.begin(), bytes.end(), model.begin(), model.end(),
                      [](uint8_t a, char b) { return a == uint8_t(b); });
  }

  void CheckAll() {
    for (int i = 0; i < kVariables; ++i) {
      if (!Holds(variables_[i], models_[i])) {
        Fail("a variable's content differs from the model");
      }
    }
    for (const Live& live : live_) {
      if (!space_.IsIntermediate(live.text) || !Holds(live.text, live.model)) {
        Fail("an intermediate's content differs from the model");
      }
    }
    if (space_.FreeIntermediateSlots() !=
        StringSpace::kIntermediateSlots - static_cast<int>(live_.size())) {
      Fail("the count of free intermediate slots differs from the model");
    }
    if (space_.depth() != 0) {
      Fail("a procedure was left at the wrong depth");
    }
  }

  DataSegment segment_;
  StringSpace space_;
  std::vector<Text> variables_;
  std::vector<std::string> models_;
  std::vector<Live> literals_;
  std::vector<Live> live_;
  std::vector<uint16_t> file_blocks_;
  bool files_used_ = false;
};

}  // namespace
}  // namespace zorvelin::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace zorvelin::fuzzing;
  if (size > 4096) {
    return 0;
  }
  Input in(std::span<const uint8_t>(data, size));
  Run run;
  for (int steps = 0; !in.empty() && steps < 400; ++steps) {
    run.Step(in);
  }
  return 0;
}
