// Long values (memo and OLE): a 12-byte reference in the row, then the data
// inline after it, in one row of a long-value page, or over a chain of
// long-value rows each starting with the pointer to the next.
//
// Reference (the field in the row; the same in Jet 3 and Jet 4, little-endian):
//   0  length (30 bits) and kind: bit 31 inline, bit 30 single page,
//      neither a chain
//   4  row pointer of the first long-value row (page << 8 | row; 0 inline)
//   8  4 reserved bytes
//   12 the value itself, when inline
// Single-page value: the row holds the value's bytes and nothing else.
// Chain row:
//   0  row pointer of the next row (0 on the last)
//   4  the next part of the value (the last row may hold slack past the
//      declared length)
// Long-value rows live on data pages whose owner is "LVAL" (data_page.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "jet/base/status.h"
#include "jet/format/format.h"

namespace jet {

inline constexpr size_t kLongValueLinkSize = 4;  // the next-row pointer opening a chain row
// Values up to this many bytes are written inline after their reference.
inline constexpr size_t kMaxInlineLongValue = 64;

struct LongValueRef {
  uint32_t raw_length = 0;  // length and kind bits as stored
  RowPointer pointer;       // first long-value row (single page or chain)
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
