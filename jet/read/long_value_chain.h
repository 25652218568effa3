// The one walk over the rows of a long value stored outside its row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "jet/base/status.h"
#include "jet/format/format.h"
#include "jet/format/long_value.h"

namespace jet {

// A row of a long value: where it lies and the value's bytes on it (a chain
// row's after its link), valid until the walk fetches the next row.
struct LongValuePiece {
  RowPointer row;
  std::span<const uint8_t> bytes;
};

// Fetches the row `p` points to. Each caller says which rows it accepts and
// what it tells of those it does not; what a row must hold to be a part of
// the value is the walk's to judge.
using LongValueRowFetch = std::function<Status(RowPointer p, std::span<const uint8_t>* row)>;

// Yields the rows of the value `ref` refers to (single-page or chain), in
// order. The walk ends after a single-page value's row, or after the chain
// row whose link is zero. The rows together hold exactly the declared
// length: a row that goes past it, or an end short of it, is refused, so the
// reader, the check and the compaction take the same values (a row written
// over by another value's makes the value longer than declared). A chain
// longer than the file has rows (`page_count` pages of at most 256) loops,
// and is refused. A chain row holding its link alone is a part of no bytes:
// harmless while the rows together hold the declared length.
class LongValueChain {
 public:
  LongValueChain(const LongValueRef& ref, uint32_t page_count, LongValueRowFetch fetch);

  // Sets *done when the walk is over; otherwise fills *piece. piece->row is
  // set before the row is judged, so it names a row the walk refuses.
  Status Next(LongValuePiece* piece, bool* done);

 private:
  RowPointer first_;
  bool chain_;
  uint64_t length_;  // declared
  uint64_t total_ = 0;  // the bytes of the rows yielded so far
  uint64_t max_rows_;
  LongValueRowFetch fetch_;
  RowPointer next_;
  uint64_t rows_ = 0;
  bool finished_ = false;
};

}  // namespace jet
