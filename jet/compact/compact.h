// Compaction: writes a dense copy of a Jet 3 / Jet 4 database with the same
// content, verifies it, and moves it into place without replacing anything.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "jet/base/env.h"
#include "jet/base/progress.h"
#include "jet/base/status.h"
#include "jet/repair/plan.h"

namespace jet {

struct CompactStats {
  uint32_t source_pages = 0;
  uint32_t output_pages = 0;
  uint64_t rows = 0;
  uint64_t long_values = 0;
  uint64_t index_entries = 0;
  // What a repair rebuilt, one line per structure ("rebuilt: index
  // Ordini.PrimaryKey from rows, ..."); empty for a sound source.
  std::vector<std::string> rebuilt;
};

// Compacts the database at `src` into a new file at `dst`. The source is
// only read. On success `dst` holds the complete, verified database, flushed
// with its directory entry; on failure nothing is left at `dst` or under the
// temporary name beside it, and the status says what went wrong in one line:
//   kExists (dst exists), kInUse, kPasswordProtected, kCorrupt (damaged
//   source), kUnsupported, kMismatch (verification), kNotJet, kIoError, kNoSpace.
// A source the checker finds damaged is repaired in the copy when no row
// or value is lost (repair_plan.h); otherwise kCorrupt names the first loss
// and the rows at stake. `progress` (may be empty) is called with the run's
// pages done out of three times the source's pages: writing (with the check
// of the source beside it) for two, checking the copy (with its content
// digested beside it) for one. The source's check and the copy's digest run
// on a second thread each, joined before the call returns.
Status CompactDatabase(Env* env, const std::filesystem::path& src, const std::filesystem::path& dst,
                       CompactStats* stats = nullptr, const ProgressFn& progress = {});

// The pipeline a compaction and a salvage share: plan, write to a temporary
// beside `dst`, flush, read back, check and verify against the plan, rename
// without replacing. kSalvage plans every table as a salvage (repair_plan.h)
// and leaves the plan, with its losses, in *plan.
Status WriteVerifiedCopy(Env* env, const std::filesystem::path& src,
                         const std::filesystem::path& dst, RepairMode mode, CompactStats* stats,
                         RepairPlan* plan, const ProgressFn& progress = {});

}  // namespace jet
