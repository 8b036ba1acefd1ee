// Arbitrary sequences of the text primitives on one string space, checked
// step by step against the model of the string space shared with the model
// test (tests/support/string_space_model.h): the contents of every variable,
// literal and intermediate, the errors each step raises (5, 14, 16, and 7
// for the file-control-block area) exactly when the held blocks call for
// them, that a failed step changes nothing, and that no control block is
// written over.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "runtime/string_space.h"
#include "simulated_sound.h"
#include "support/string_space_model.h"

namespace zorvelin::fuzzing {
namespace {

using testing::ModelText;
using testing::StringSpaceModel;

constexpr int kMaxFileBlocks = 16;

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

class Run {
 public:
  Run()
      : model_({",", " ", "ab", "  a b", "\t x",
                "a much longer literal of forty bytes.....", ""},
               [](const std::string& what) { Fail(what.c_str()); }) {}

  void Step(Input& in) {
    switch (in.Byte() % 15) {
      case 0:
      case 1: {
        const int index = in.Byte() % StringSpaceModel::kVariables;
        model_.Assign(index, Pick(in));
        break;
      }
      case 2:
        model_.Release(in.Byte() % StringSpaceModel::kVariables);
        break;
      case 3: {
        const ModelText left = Pick(in);
        model_.Concat(left, Pick(in, &left));
        break;
      }
      case 4: {
        const ModelText a = Pick(in);
        model_.Equals(a, Pick(in, &a));
        break;
      }
      case 5:
        model_.CharFromCode(static_cast<int16_t>(in.Number() * 7));
        break;
      case 6: {
        const int16_t start = in.Number();
        const ModelText text = Pick(in);
        model_.Find(start, text, Pick(in, &text));
        break;
      }
      case 7: {
        const ModelText text = Pick(in);
        const int16_t start = in.Number();
        const int16_t length = in.Byte() >= 0xF0 ? 32767 : in.Number();
        model_.Substring(text, start, length);
        break;
      }
      case 8:
        model_.TrimLeft(Pick(in));
        break;
      case 9:
        MakeIntermediate(in);
        break;
      case 10:
        model_.Consume(Pick(in));
        break;
      case 11:
        Procedure(in);
        break;
      case 12:
        model_.ReleaseIntermediates();
        break;
      case 13:
        FileBlock(in);
        break;
      case 14:
        model_.CheckAvailable();
        break;
    }
    model_.Check();
  }

 private:
  // A variable, a literal or a live intermediate other than `taken`.
  ModelText Pick(Input& in, const ModelText* taken = nullptr) {
    const uint8_t b = in.Byte();
    const int which = b / 3;
    switch (b % 3) {
      case 2:
        if (model_.live_count() != 0) {
          const ModelText live = model_.Live(which % model_.live_count());
          if (taken == nullptr || !taken->intermediate ||
              taken->text != live.text) {
            return live;
          }
        }
        [[fallthrough]];
      case 0:
        return model_.Variable(which % StringSpaceModel::kVariables);
      default:
        return model_.Literal(which % model_.literal_count());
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
    model_.Make(std::move(bytes));
  }

  // A procedure that returns a text: its local takes the operand, and the
  // local's content comes back as an intermediate.
  void Procedure(Input& in) {
    const ModelText source = Pick(in);
    model_.EnterProcedure();
    if (model_.AssignLocal(source)) {
      model_.ReturnLocal();
    }
    model_.LeaveProcedure();
  }

  void FileBlock(Input& in) {
    const uint8_t kind = in.Byte();
    if (kind < 0x80 && model_.file_count() != 0) {
      model_.CloseFile(kind % model_.file_count());
      return;
    }
    if (model_.file_count() == kMaxFileBlocks) {
      return;
    }
    // Control-block sizes as opening a file takes them, and smaller ones.
    const uint16_t size = kind >= 0xC0
                              ? static_cast<uint16_t>(556 + 2 * (kind % 40))
                              : static_cast<uint16_t>(2 + 2 * (in.Byte() % 64));
    model_.OpenFile(size);
  }

  StringSpaceModel model_;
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
