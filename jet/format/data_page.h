// Data pages (type 0x01): header, row slots growing from the front, rows
// packed from the back. DataPage decodes one, DataPageBuilder encodes one.
// Long-value pages are data pages whose owner field holds "LVAL".
//
// Page layout (little-endian):
//   0  type 0x01, 1 constant 0x01, 2 free space (2 bytes),
//   4  owning table definition page (4 bytes; "LVAL" on long-value pages)
//   Jet 3: 8 row count (2 bytes), 10 row slots
//   Jet 4: 8 4 bytes not read, 12 row count (2 bytes), 14 row slots
// A row slot is 2 bytes: the row's offset in the low 13 bits, its state in
// the top bits (format.h). Row 0 is packed against the end of the page and
// each later row just below the one before, so row i ends where row i - 1
// starts. Free space is what lies between the last slot and the last row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "jet/base/status.h"
#include "jet/format/format.h"
#include "jet/format/page.h"

namespace jet {

inline constexpr uint32_t kLongValueOwner = 0x4c41564c;  // "LVAL" little-endian
// Rows a page can name: a row number is one byte.
inline constexpr size_t kRowNumbers = 256;

// One row slot and the byte range [start, end) of its row in the page.
struct RowSlot {
  uint16_t raw = 0;  // the slot as stored (offset and flags)
  uint16_t start = 0;
  uint16_t end = 0;

  uint16_t flags() const { return raw & ~kRowOffsetMask; }
  bool deleted() const { return (raw & kRowFlagDeleted) == kRowFlagDeleted; }
  // The slot holds a 4-byte pointer to where the row now lives.
  bool moved() const { return (raw & kRowFlagDeleted) == kRowFlagMoved; }
  // The row lives here but is reached only through a moved row's pointer.
  bool lookup() const { return (raw & kRowFlagDeleted) == kRowFlagLookup; }
  uint16_t size() const { return static_cast<uint16_t>(end - start); }
};

// A decoded view of a data page; holds no copy of the bytes.
class DataPage {
 public:
  // Validates the header and that the slot table fits the page.
  static Status Decode(const Format& format, const PageBuffer& page, DataPage* out);

  uint32_t number() const { return number_; }
  uint32_t owner() const { return owner_; }  // definition page, or kLongValueOwner
  bool is_long_value() const { return owner_ == kLongValueOwner; }
  uint16_t free_space() const { return free_space_; }
  uint16_t row_count() const { return row_count_; }
  const uint8_t* bytes() const { return data_; }
  // First byte after the slot table.
  uint16_t slots_end() const {
    return static_cast<uint16_t>(format_->data_row_offsets + 2u * row_count_);
  }

  // Slot i with its row's bounds, validated: rows lie after the slot table
  // and inside the page; a row ends where the previous slot's row starts.
  Status Slot(uint16_t i, RowSlot* out) const;
  // Rows the page holds: slots that read, neither deleted nor reached only
  // through a moved row's pointer (that row counts where its pointer is).
  uint16_t LiveRows() const;

 private:
  const Format* format_ = nullptr;
  const uint8_t* data_ = nullptr;
  uint32_t number_ = 0;
  uint32_t owner_ = 0;
  uint16_t free_space_ = 0;
  uint16_t row_count_ = 0;
  uint32_t page_size_ = 0;
};

std::string DescribeRow(RowPointer p);
// How messages name a page: "page 12".
std::string DescribePage(uint32_t page);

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
