// Reads a table's live rows decoded: the one walk (live_rows.h), each row
// decoded against the table's definition.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "jet/base/status.h"
#include "jet/format/row.h"
#include "jet/format/table_def.h"
#include "jet/read/live_rows.h"
#include "jet/read/pager.h"

namespace jet {

class TableReader {
 public:
  TableReader(Pager* pager, const TableDef* table, ForeignPage foreign)
      : pager_(pager), table_(table), walk_(pager, table, foreign) {}

  // Reads the table's usage map. Called by the first Next() if not before.
  // Each page is read once, told from other objects' pages as it is reached
  // (LiveRowWalk::InitWalkingOnce): a table larger than the cache is not
  // read twice.
  Status Init() {
    initialized_ = true;
    return walk_.InitWalkingOnce();
  }
  // As Init(), over `marked` (ascending): a run of the pages the map marks.
  Status Init(std::vector<uint32_t> marked) {
    initialized_ = true;
    return walk_.InitWalkingOnce(std::move(marked));
  }
  // Moves to the next live row; *has_row is false at the end.
  Status Next(bool* has_row);

  // The current row: its pointer (what indexes and moved-row slots name),
  // where its bytes are, and its bytes (valid until the next call to Next).
  RowPointer pointer() const { return row_.pointer; }
  RowPointer physical() const { return row_.physical; }
  const uint8_t* row_data() const { return row_.data; }
  size_t row_size() const { return row_.size; }
  const RowView& row() const { return view_; }
  // The pages the table's map marks, in file order.
  const std::vector<uint32_t>& pages() const { return walk_.pages(); }

 private:
  Pager* pager_;
  const TableDef* table_;
  LiveRowWalk walk_;
  bool initialized_ = false;
  LiveRow row_;
  RowView view_;
};

}  // namespace jet
