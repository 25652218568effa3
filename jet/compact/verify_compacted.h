// Verification of a copy this engine wrote: the same rows as the source.
#pragma once

#include "jet/base/status.h"
#include "jet/read/pager.h"

namespace jet {

// Compares every table's live rows in `source` and `copy` in one streaming
// pass (rows byte for byte but for long-value pointers; long values by
// content) and walks every index of the copy. kMismatch on a difference.
Status VerifyCompacted(Pager* source, Pager* copy);

}  // namespace jet
