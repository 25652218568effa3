#include "jet/compact/verify_copy.h"
#include "platform/builtin_engine.h"
#include "platform/program_path.h"

namespace platform {

bool VerifyCompactedCopy(const std::wstring& src, const std::wstring& dst) {
  return jet::VerifyCopy(jet::DefaultEnv(), ProgramPath(src, {}), ProgramPath(dst, {})).ok();
}

}  // namespace platform
