// Runs the structural checker over a compaction's source (damage there is a
// refusal) and over its output (damage there is a failed verification).
#pragma once

#include "jet/base/env.h"
#include "jet/read/pager.h"
#include "jet/base/status.h"

namespace jet {

// kCorrupt naming the first finding when the checker finds damage.
Status CheckSource(ReadableFile* file);
// kMismatch naming the first finding when the checker finds damage.
Status CheckOutput(ReadableFile* file);

}  // namespace jet
