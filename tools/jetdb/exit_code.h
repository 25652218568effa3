// jetdb's exit codes, decided here and nowhere else:
//   0 done; 1 refused, or damage found; 2 not a Jet database, an I/O error, bad
//   usage, or a fault of jetdb itself (kInternal: never reported as damage).
//   salvage: 0 a copy with every row, 1 a copy with losses, 2 no copy.
#pragma once

#include <string>

#include "jet/base/status.h"

namespace jetdb {

inline constexpr int kExitDone = 0;
inline constexpr int kExitRefused = 1;  // refused, or damage found (check)
inline constexpr int kExitFailed = 2;   // not a Jet database, an I/O error, a fault of jetdb
inline constexpr int kExitUsage = 2;    // a command line jetdb does not take

enum class Command { kInfo, kTables, kExport, kCheck, kCompact, kCreate, kSalvage };

// The exit code of `command` ended by the failure `s`.
int ExitCodeFor(Command command, const jet::Status& s);

// Reports `s` on one line of stderr ("jetdb export: DB: why") and returns
// its exit code.
int Fail(Command command, const std::string& path, const jet::Status& s);

}  // namespace jetdb
