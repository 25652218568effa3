// Writing the dense copy of a database.
#pragma once

#include "jet/base/env.h"
#include "jet/base/progress.h"
#include "jet/base/status.h"
#include "jet/compact/compact.h"
#include "jet/repair/plan.h"
#include "jet/read/pager.h"

namespace jet {

// Writes the compacted database to `out`. `source` is read only. With a
// `repair` plan, the tables it changes are read from its data pages and
// the indexes it rebuilds get their entries from the rows. Without one, the
// caller has the source checked (before or beside the writing) and compares
// the copy with the rows that check read: a table's rows are those its
// primary key names (row_order.h, UnkeyedRows::kNone). A damaged header
// page is rebuilt, in a salvage only (Header::Encode). `progress`: rows
// copied out of the rows the definitions count.
Status WriteCompacted(Pager* source, WritableFile* out, CompactStats* stats,
                      const RepairPlan* repair = nullptr, const ProgressFn& progress = {});

}  // namespace jet
