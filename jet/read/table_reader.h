// Iterates the live rows of a table: the data pages its usage map marks
// (those that are data pages of this table), slot by slot, skipping deleted
// rows and rows reached only through a moved row's pointer, and following
// moved rows to where they live.
#pragma once

#include <cstdint>
#include <vector>

#include "jet/format/data_page.h"
#include "jet/read/pager.h"
#include "jet/format/row.h"
#include "jet/base/status.h"
#include "jet/format/table_def.h"

namespace jet {

class TableReader {
 public:
  TableReader(Pager* pager, const TableDef* table) : pager_(pager), table_(table) {}

  // Reads the table's usage map. Called by the first Next() if not before.
  Status Init();
  // Moves to the next live row; *has_row is false at the end.
  Status Next(bool* has_row);

  // The current row: its pointer (what indexes and moved-row slots name),
  // where its bytes are, and its bytes (valid until the next call to Next).
  RowPointer pointer() const { return pointer_; }
  RowPointer physical() const { return physical_; }
  const uint8_t* row_data() const { return row_.data(); }
  size_t row_size() const { return row_.size(); }
  const RowView& row() const { return row_; }
  uint16_t raw_slot() const { return raw_slot_; }
  // Pages the table owns, as read from its usage map (data pages of other
  // owners excluded).
  const std::vector<uint32_t>& pages() const { return pages_; }

 private:
  Status LoadPage();

  Pager* pager_;
  const TableDef* table_;
  bool initialized_ = false;
  std::vector<uint32_t> pages_;
  size_t page_index_ = 0;
  PageRef page_;
  DataPage data_page_;
  bool page_loaded_ = false;
  uint16_t next_slot_ = 0;
  PageRef moved_page_;
  RowPointer pointer_;
  RowPointer physical_;
  uint16_t raw_slot_ = 0;
  RowView row_;
};

}  // namespace jet
