// Writing usage maps: the map rows of every object (on data pages of their
// own, with usage-map pages for maps too large to be inline) and page 1's
// global map.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "jet/base/status.h"
#include "jet/format/format.h"
#include "jet/format/page.h"
#include "jet/write/page_allocator.h"
#include "jet/write/page_sink.h"

namespace jet {

// Where one table's rows lie among a database's usage-map rows: the pages
// it owns, its free pages, one row per index, then owned and free pages of
// each long-value column with maps of its own, in the definition's order.
struct TableMapRows {
  size_t first = 0;
  size_t indexes = 0;
  size_t long_value_columns = 0;

  size_t owned() const { return first; }
  size_t free() const { return first + 1; }
  size_t index(size_t i) const { return first + 2 + i; }
  // Long-value column k's owned pages; its free pages follow.
  size_t long_value(size_t k) const { return first + 2 + indexes + 2 * k; }
  size_t end() const { return long_value(long_value_columns); }
};

// The usage-map rows of a database, numbered in the order the plan lists
// them. Their pointers are known once the rows are reserved, so definitions
// can name them before the maps' contents are.
class UsageMapWriter {
 public:
  explicit UsageMapWriter(const Format& format);

  // Takes the data pages that will hold `rows` map rows.
  void Reserve(size_t rows, PageAllocator& allocator);
  size_t size() const { return contents_.size(); }
  // Where map row `i` is.
  RowPointer RowAt(size_t i) const;
  // The pages map row `i` lists (sorted, unique).
  void Set(size_t i, std::vector<uint32_t> pages) { contents_[i] = std::move(pages); }

  // Writes every map: inline where its pages fit a row, else by reference to
  // usage-map pages taken from `allocator`; then the data pages of the rows.
  Status Write(PageAllocator& allocator, PageSink& sink) const;

 private:
  const Format& format_;
  size_t rows_per_page_;
  std::vector<uint32_t> pages_;                  // data pages holding the rows
  std::vector<std::vector<uint32_t>> contents_;  // per row: the pages it lists
};

// Page 1 of a new database of `page_count` pages of which `free_pages`
// (sorted) are free: the global map and an empty map row after it.
std::vector<uint8_t> EncodeNewGlobalUsageMapPage(const Format& format, uint32_t page_count,
                                                 std::span<const uint32_t> free_pages);

// Page 1 of a copy of `source_page`: its global map rewritten in place (same
// row size) for a file of `page_count` pages of which `free_pages` (sorted)
// are free. Everything else on the page is kept.
Status RewriteGlobalUsageMapPage(const Format& format, const PageBuffer& source_page,
                                 uint32_t page_count, std::span<const uint32_t> free_pages,
                                 std::vector<uint8_t>* page);

}  // namespace jet
