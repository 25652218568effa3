// Writing the dense copy of a database.
#pragma once

#include "jet/base/env.h"
#include "jet/base/status.h"
#include "jet/compact/compact.h"
#include "jet/read/pager.h"

namespace jet {

// Writes the compacted database to `out`. `source` is read only.
Status WriteCompacted(Pager* source, WritableFile* out, CompactStats* stats);

}  // namespace jet
