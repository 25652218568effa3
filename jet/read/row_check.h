// Whether a row's bytes hold together under its table's definition: what
// the check asks of every live row, and what a repair asks before it keeps
// one. A row that does not hold together is damaged, whatever the indexes
// say of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "jet/base/status.h"
#include "jet/format/row.h"
#include "jet/format/table_def.h"
#include "jet/read/value.h"

namespace jet {

class Pager;

class RowCheck {
 public:
  RowCheck(Pager* pager, const TableDef& def);

  // kCorrupt naming what does not hold: the layout does not decode; the
  // column count is 0 or above the definition's; a column of the primary
  // key or of an index that requires a value is null; a value other than a
  // long value does not decode as its type, or is one export has no text
  // for (ValueDecoder refuses both: a date out of range is damage, not a
  // value); long values are read by whoever reads their chains. On success
  // *view is the decoded row.
  Status Check(const uint8_t* data, size_t n, RowView* view);

 private:
  Pager* pager_;
  const TableDef& def_;
  uint16_t max_columns_ = 0;
  std::vector<const ColumnDef*> required_;  // columns a key requires a value in
  ValueDecoder decoder_;
  Value value_;
};

// Raises *largest to the row's value of each long autonumber column (the
// definition records the largest value given out; only positive values are
// given out).
void NoteAutonumber(const TableDef& def, const RowView& row, int64_t* largest);

}  // namespace jet
