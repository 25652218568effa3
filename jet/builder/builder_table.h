// The builder's writer of one table and what all tables of the database
// being built share.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "jet/base/env.h"
#include "jet/base/status.h"
#include "jet/builder/builder.h"
#include "jet/format/format.h"
#include "jet/read/value.h"
#include "jet/write/index_sort.h"
#include "jet/write/index_tree_builder.h"
#include "jet/write/page_allocator.h"
#include "jet/write/page_sink.h"
#include "jet/write/page_stream.h"
#include "jet/write/table_layout.h"
#include "jet/write/usage_map_writer.h"

namespace jet {

// The pages of the database being built, its usage-map rows and the
// budget of its index sorts.
struct BuildPages {
  BuildPages(const Format& format, WritableFile* out, uint32_t first_page, BuildStats* build_stats)
      : f(format), sink(out, format, 0), alloc(first_page), maps(format), stats(build_stats) {}
  uint32_t MapRowPointer(size_t i) const { return maps.RowAt(i).ToU32(); }

  const Format& f;
  PageSink sink;
  PageAllocator alloc;
  UsageMapWriter maps;
  BuildStats* stats;
  // Shared by the sorts of every table being written: tables are written
  // in turns, so their sorts are held at once.
  IndexSortBudget sort_budget;
};

struct IndexBuild {
  const LayoutIndex* def = nullptr;
  bool streaming = false;  // keys arrive in order (autonumber first)
  std::unique_ptr<IndexTreeBuilder> tree;
  std::unique_ptr<IndexEntrySort> sort;  // when not streaming
  uint64_t count = 0;
  std::vector<uint32_t> pages;
  uint32_t root = 0;
};

// Writes one table: rows on its data pages, long values on their columns'
// pages, index entries streamed or sorted into trees, then its usage-map
// rows and what its definition points to.
class TableWriter {
 public:
  TableWriter(BuildPages* b, TableLayout layout, uint32_t page, size_t first_map_row);
  Status Start();
  // Writes one row; a deleted row keeps its slot, flagged, and gets no
  // index entries. `old` holds the long values a rewrite replaced (orphans).
  Status AddRow(const std::vector<Value>& values, bool deleted, const std::vector<Value>* old);
  Status Finish();

  const TableLayout& layout() const { return layout_; }
  uint32_t page() const { return page_; }
  const TableMapRows& map_rows() const { return map_rows_; }
  TableDefState& state() { return state_; }
  std::vector<uint32_t> def_pages;

 private:
  Status WriteLongValue(PageStream& s, const std::vector<uint8_t>& data, uint8_t* ref);
  Status AddIndexEntries(const std::vector<Value>& values, const std::vector<uint8_t>& row,
                         RowPointer at);

  BuildPages* b_;
  const Format& f_;
  TableLayout layout_;
  uint32_t page_;
  TableMapRows map_rows_;
  PageStream data_;
  std::vector<std::unique_ptr<PageStream>> lv_;  // per column (null when not a long value)
  std::vector<IndexBuild> indexes_;
  TableDefState state_;
  std::vector<uint8_t> fixed_, scratch_, row_;
  std::vector<std::vector<uint8_t>> var_bytes_;
  std::vector<uint8_t> key_;
};

}  // namespace jet
