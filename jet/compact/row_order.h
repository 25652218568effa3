// The tables a compaction copies and the orders in which it reads their live
// rows.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "jet/base/status.h"
#include "jet/format/table_def.h"
#include "jet/read/pager.h"

namespace jet {

// Definition pages of every local table the catalog lists (the catalog's
// own included), sorted.
Status ListTablePages(Pager* pager, std::vector<uint32_t>* out);

// Calls fn(pointer, row bytes, size) for every live row of a table, in page
// and slot order; a moved row is reported at its original slot.
using LiveRowFn = std::function<Status(RowPointer pointer, const uint8_t* row, size_t n)>;
Status ForEachLiveRow(Pager* pager, const TableDef& table, const LiveRowFn& fn);

// Calls fn for every live row of a table in the order a compaction writes
// them: the primary-key index's order when the table has a primary key (rows
// the index does not name follow in page order), else page and slot order.
// Every row the index names must be a live row of the table, named once.
Status ForEachRowInWriteOrder(Pager* pager, const TableDef& table, const LiveRowFn& fn);

}  // namespace jet
