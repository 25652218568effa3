// Long values (memo and OLE) written to long-value pages: one row when the
// value fits a page, else a chain of rows, each starting with the pointer to
// the next.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "jet/base/status.h"
#include "jet/format/format.h"
#include "jet/write/page_stream.h"

namespace jet {

// Fills `dst` with the value's next `n` bytes.
using LongValueBytes = std::function<Status(uint8_t* dst, size_t n)>;

// Writes a value of `length` bytes (more than 0) as a chain on `stream`. Its
// first row is put on the open page when a useful part fits there; every
// row's next pointer is set while its page is still open, since where the
// next row lands is known (the open page or the next page handed out).
// *first is the chain's first row.
Status WriteLongValueChain(PageStream& stream, size_t length, const LongValueBytes& bytes,
                           RowPointer* first);

// Writes `data` (not empty) as a value stored outside its row: one row when
// it fits a page, else a chain. Fills the 12-byte reference the row holds.
Status WriteLongValue(PageStream& stream, std::span<const uint8_t> data, uint8_t* ref);

}  // namespace jet
