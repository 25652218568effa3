#include "jet/format/long_value.h"

#include "jet/base/coding.h"

namespace jet {

Status LongValueRef::Decode(const uint8_t* field, size_t n, LongValueRef* out) {
  if (n < kLongValueRefSize)
    return Status::Corrupt("long-value reference of " + std::to_string(n) + " bytes (needs 12)");
  out->raw_length = GetU32(field);
  out->pointer = RowPointer::FromU32(GetU32(field + 4));
  out->reserved = GetU32(field + 8);
  return Status::Ok();
}

void LongValueRef::EncodeTo(uint8_t* field) const {
  PutU32(field, raw_length);
  PutU32(field + 4, pointer.ToU32());
  PutU32(field + 8, reserved);
}

}  // namespace jet
