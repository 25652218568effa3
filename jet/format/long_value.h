// Long values (memo and OLE): a 12-byte reference in the row, then the data
// inline after it, in one row of a long-value page, or over a chain of
// long-value rows each starting with the pointer to the next.
#pragma once

#include <cstdint>
#include <string>

#include "jet/format/format.h"
#include "jet/base/status.h"

namespace jet {

struct LongValueRef {
  uint32_t raw_length = 0;   // length and kind bits as stored
  RowPointer pointer;        // first long-value row (single page or chain)
  uint32_t reserved = 0;

  uint32_t length() const { return raw_length & kLongValueLengthMask; }
  bool is_inline() const { return raw_length & kLongValueInline; }
  bool is_single_page() const { return !is_inline() && (raw_length & kLongValueSinglePage); }
  bool is_chain() const { return !(raw_length & (kLongValueInline | kLongValueSinglePage)); }

  static Status Decode(const uint8_t* field, size_t n, LongValueRef* out);
  // Writes the 12 bytes of the reference.
  void EncodeTo(uint8_t* field) const;

  // A reference to a value stored inline after it, on one long-value row,
  // or over a chain of them.
  static LongValueRef Inline(uint32_t length) { return {length | kLongValueInline, {}, 0}; }
  static LongValueRef SinglePage(uint32_t length, RowPointer row) {
    return {length | kLongValueSinglePage, row, 0};
  }
  static LongValueRef Chain(uint32_t length, RowPointer first) { return {length, first, 0}; }
};

}  // namespace jet
