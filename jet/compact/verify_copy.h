// Verification of a compacted copy written by any engine: the copy is sound
// and each user table holds exactly the source's live rows.
#pragma once

#include <filesystem>

#include "jet/base/env.h"
#include "jet/base/status.h"

namespace jet {

// kMismatch when the checker finds damage in `copy`, or when a user table of
// `source` is missing from `copy` or holds other rows (compared as multisets
// of decoded values: another engine may order and encode rows its own way).
Status VerifyCopy(Env* env, const std::filesystem::path& source, const std::filesystem::path& copy);

}  // namespace jet
