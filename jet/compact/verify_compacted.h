// Verification of a copy this engine wrote: the same rows as the source.
#pragma once

#include "jet/base/progress.h"
#include "jet/base/status.h"
#include "jet/compact/repair_plan.h"
#include "jet/read/pager.h"

namespace jet {

// Compares every table's live rows in `source` and `copy` as multisets of
// row digests (rows byte for byte but for long-value pointers, long values by
// content), each side read by the plain walk over its pages, and every index
// as the multiset of its entries' keys with the rows they name. kMismatch on
// a difference or a copy that does not read; a failure reading the source
// keeps its kind. With a `repair` plan, the source's rows of a table it
// changes are the plan's (ForEachPlannedRow) and a rebuilt index's entries
// are those computed from them. `progress`: rows digested on both sides out
// of twice the rows the source's definitions count.
Status VerifyCompacted(Pager* source, Pager* copy, const RepairPlan* repair = nullptr,
                       const ProgressFn& progress = {});

}  // namespace jet
