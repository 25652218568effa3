// Data pages (type 0x01): header, row slots growing from the front, rows
// packed from the back. Long-value pages are data pages whose owner field
// holds "LVAL".
#pragma once

#include <cstdint>
#include <string>

#include "jet/format/format.h"
#include "jet/format/page.h"
#include "jet/base/status.h"

namespace jet {

inline constexpr uint32_t kLongValueOwner = 0x4c41564c;  // "LVAL" little-endian
// Rows a page can name: a row number is one byte.
inline constexpr size_t kRowNumbers = 256;

// One row slot and the byte range [start, end) of its row in the page.
struct RowSlot {
  uint16_t raw = 0;    // the slot as stored (offset and flags)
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

}  // namespace jet
