// The one rule for a copy that fails to read back: its bytes do not hold
// together (they do not decode, name what is not there, are no Jet
// database or claim a password), so verification failed, kMismatch naming where. A read the
// system refused, a fault of ours, or a mismatch already named keeps its
// kind.
#pragma once

#include <string>

#include "jet/base/status.h"

namespace jet {

inline Status CopyFailure(const std::string& where, const Status& s) {
  if (s.ok() || s.code() == Status::Code::kMismatch) return s;
  if (s.IsDamage() || s.code() == Status::Code::kUnsupported || s.code() == Status::Code::kNotJet ||
      s.code() == Status::Code::kPasswordProtected)
    return Status::Mismatch("the copy does not hold together (" + where + "): " + s.message());
  return s;
}

}  // namespace jet
