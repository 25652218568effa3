// The order in which a compaction reads a table's live rows: the order it
// writes them in.
#pragma once

#include "jet/base/status.h"
#include "jet/format/table_def.h"
#include "jet/read/live_rows.h"
#include "jet/read/pager.h"

namespace jet {

// Calls fn for every live row of a table in the order a compaction writes
// them: the primary-key index's order when the table has a primary key (rows
// the index does not name follow in the walk's order), else the walk's order
// (live_rows.h). Every row the index names must be a live row of the table,
// named once. A page the table's map marks that is not one of its data pages
// is refused (ForeignPage::kRefuse): a copy does not guess.
//
// kNone leaves out the walk for rows the key does not name, a second read of
// the table's pages, for a caller that knows there are none: a sound check
// of the source (the checker finds a live row without an entry), the copy
// compared with the rows that check read. A key that leaves null keys out
// is walked past all the same.
enum class UnkeyedRows { kFind, kNone };
Status ForEachRowInWriteOrder(Pager* pager, const TableDef& table, const LiveRowFn& fn,
                              UnkeyedRows unkeyed = UnkeyedRows::kFind);

}  // namespace jet
