// The compaction pipeline's two halves, used by CompactDatabase: writing a
// dense copy of a database, and checking that a copy holds the same rows.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "jet/compact.h"
#include "jet/env.h"
#include "jet/pager.h"
#include "jet/status.h"
#include "jet/table_def.h"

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

// Writes the compacted database to `out`. `source` is read only.
Status WriteCompacted(Pager* source, WritableFile* out, CompactStats* stats);

// Compares every table's live rows in `source` and `copy` in one streaming
// pass (rows byte for byte but for long-value pointers; long values by
// content) and walks every index of the copy. kMismatch on a difference.
Status VerifyCompacted(Pager* source, Pager* copy);

}  // namespace jet
