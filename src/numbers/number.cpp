// The conversions of the note sequencer over one engine and the string space:
// texts in and out, Singles stored once, 16-bit positions rounded to even.
#include "numbers/number.h"

#include <cstdint>
#include <memory>
#include <span>

#include "runtime/error.h"
#include "runtime/string_space.h"

namespace zorvelin {

Numbers::Numbers(StringSpace& space, bool software) : space_(space) {
  if (!software) {
    engine_ = MakeHardwareEngine();
  }
  if (!engine_) {
    engine_ = MakeSoftwareEngine();
  }
}

double Numbers::ParseNumber(Text text) {
  // Reading allocates nothing, so the bytes stay where they are until the
  // argument is released, whether the reading succeeds or raises.
  double value = 0.0;
  try {
    value = ParseNumberBytes(space_.Bytes(text), *engine_);
  } catch (const RaisedError&) {
    space_.Consume(text);
    throw;
  }
  space_.Consume(text);
  return value;
}

float Numbers::StoreSingle(Extended value) { return engine_->ToSingle(value); }

float Numbers::StoreSingle(double value) {
  return engine_->ToSingle(engine_->FromDouble(value));
}

float Numbers::StoreProduct(double value, float factor) {
  return engine_->ToSingle(engine_->Multiply(engine_->FromDouble(value),
                                             engine_->FromSingle(factor)));
}

int16_t Numbers::RoundToInteger(Extended value) {
  return engine_->RoundToInteger(value);
}

int16_t Numbers::RoundToInteger(float value) {
  return engine_->RoundToInteger(engine_->FromSingle(value));
}

float Numbers::IntegerToSingle(int16_t value) {
  return engine_->ToSingle(engine_->FromInteger(value));
}

Extended Numbers::Add(float a, float b) {
  return engine_->Add(engine_->FromSingle(a), engine_->FromSingle(b));
}

Extended Numbers::Subtract(Extended a, float b) {
  return engine_->Subtract(a, engine_->FromSingle(b));
}

bool Numbers::Equal(float a, float b) {
  return engine_->Compare(engine_->FromSingle(a), engine_->FromSingle(b)) ==
         Ordering::kEqual;
}

Text Numbers::FormatNumber(float value) {
  NumberText text = FormatNumberBytes(value);
  return space_.MakeIntermediate(
      AsBytes(std::string_view(text.chars.data(), text.length)));
}

}  // namespace zorvelin
