// Salvage: a sound copy of every row and value of a damaged database that
// can be read, each loss recorded in the copy's error table.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "jet/base/env.h"
#include "jet/base/progress.h"
#include "jet/base/status.h"

namespace jet {

struct SalvageReport {
  uint64_t tables = 0;               // user tables copied
  uint64_t rows_kept = 0;            // rows of user tables in the copy
  uint64_t rows_lost = 0;            // rows left out (unreadable, undecodable, clashing keys)
  uint64_t values_lost = 0;          // long values made null in rows that were kept
  uint64_t rows_stale = 0;           // rows no longer live, left out (not losses)
  uint64_t losses = 0;               // rows of the copy's error table that record a loss
  std::vector<std::string> rebuilt;  // what the copy rebuilt, as a compaction lists it
  bool lossless() const { return losses == 0; }
};

// Writes to `dst` every row of `src` that can be read, each value that can
// be read; a row whose long value cannot be read is kept with that value
// null. Rows are found as a repair finds them (repair_plan.h): no stale row,
// no row twice, nothing made up; a table whose catalog row is lost is
// recovered from its definition. Every index is rebuilt from the kept rows,
// a row's key kept as the source stores it where the encoder cannot compute
// or confirm it (an index holding such a row in a tree that does not hold
// together is left out of the copy: a loss of no row); a row whose key a
// unique index already holds is left out. Each loss is a
// row of the copy's MSysCompactError table (ErrorCode, ErrorDescription,
// ErrorRecid with the row's bytes where there are any, ErrorTable), which
// exists only when something was lost or left out. Rows no longer live (an
// earlier version's, on a page outside the table's map that nothing vouches
// for) are left out and recorded under a code of their own: they are no
// loss, so a salvage of a sound file is lossless.
//
// The copy is written, checked and verified as a compaction's is
// (compact.h); on failure nothing is left at `dst`. `progress` (may be
// empty) is called as a compaction's is.
Status SalvageDatabase(Env* env, const std::filesystem::path& src, const std::filesystem::path& dst,
                       SalvageReport* report, const ProgressFn& progress = {});

}  // namespace jet
