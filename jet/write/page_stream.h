// The pages of one kind that one object fills: a table's data pages, or the
// long-value pages of a table or of one of its columns.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "jet/base/status.h"
#include "jet/format/data_page.h"
#include "jet/format/format.h"
#include "jet/write/page_allocator.h"
#include "jet/write/page_sink.h"

namespace jet {

// Rows go into the open page until one does not fit; then the page is
// written and the next one taken from the allocator. Pages are listed as
// they close, for the object's usage maps.
class PageStream {
 public:
  // `owner` goes into every page's owner field: the table's definition page,
  // or kLongValueOwner.
  PageStream(const Format& format, PageAllocator* allocator, PageSink* sink, uint32_t owner);

  const Format& format() const { return format_; }

  // Puts `row` (1 to MaxRowSize() bytes) on the open page, or on a new one
  // when it does not fit there.
  Status Place(std::span<const uint8_t> row, RowPointer* at);
  // Writes the open page, if any.
  Status Close();

  // Flags a row of the open page deleted.
  void MarkDeleted(uint8_t row) { builder_.MarkDeleted(row); }
  // Overwrites 4 bytes of a row of the open page.
  void PatchU32(uint8_t row, size_t offset, uint32_t value) {
    builder_.PatchU32(row, offset, value);
  }

  // Bytes one more row may take on the open page (0 when none is open).
  size_t Room() const { return open_ ? builder_.Room() : 0; }
  // Where the next row placed lands: on the open page when it stays open
  // (the caller knows the row fits), else as the first row of the next page
  // the allocator hands out.
  RowPointer NextPlace(bool on_open_page) const;

  // Every page written, in order.
  const std::vector<uint32_t>& pages() const { return pages_; }
  // Those of them left with room: a quarter of the page free.
  const std::vector<uint32_t>& free_pages() const { return free_pages_; }

 private:
  const Format& format_;
  PageAllocator* allocator_;
  PageSink* sink_;
  uint32_t owner_;
  DataPageBuilder builder_;
  uint32_t current_ = 0;
  bool open_ = false;
  std::vector<uint32_t> pages_;
  std::vector<uint32_t> free_pages_;
};

}  // namespace jet
