// One data page (or long-value page) in memory while rows are added.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "jet/format/format.h"

namespace jet {

// Builds one data page (or long-value page): slots grow from the header,
// rows from the end of the page downwards.
class DataPageBuilder {
 public:
  static constexpr size_t kMaxRows = 255;  // a row number is one byte

  explicit DataPageBuilder(const Format& format);
  void Reset(uint32_t owner);
  bool empty() const { return count_ == 0; }
  size_t row_count() const { return count_; }
  // Free bytes for one more row (its slot included); 0 when no slot is left.
  size_t Room() const;
  // Appends a row; the caller checked Room(). Returns its row number.
  uint8_t Add(std::span<const uint8_t> row);
  // Overwrites 4 bytes at `offset` into row `row` (already added).
  void PatchU32(uint8_t row, size_t offset, uint32_t value);
  // Flags row `row` (already added) deleted: it keeps its slot and bytes.
  void MarkDeleted(uint8_t row);
  // Room for a row of `n` bytes.
  bool Fits(size_t n) const { return n > 0 && n <= Room(); }
  // The finished page (header and free-space count filled in).
  const std::vector<uint8_t>& Finish();
  size_t free_space() const { return free_; }

 private:
  const Format& format_;
  std::vector<uint8_t> page_;
  size_t count_ = 0;
  size_t low_ = 0;   // end of the slot table
  size_t high_ = 0;  // start of the lowest row
  size_t free_ = 0;
};

// Largest row a data page holds.
size_t MaxRowSize(const Format& format);

}  // namespace jet
