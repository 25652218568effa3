#include "platform/builtin_engine.h"

namespace platform {

// Not wired to the engine's checker yet: no copy is taken as proven.
bool VerifyCompactedCopy(const std::wstring&, const std::wstring&) { return false; }

}  // namespace platform
