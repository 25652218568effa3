// The project's own database engine behind the program's engine interface.
#pragma once

#include <memory>
#include <string>

#include "platform/database_engine.h"

namespace platform {

std::unique_ptr<EngineFactory> MakeBuiltinEngineFactory();

// Whether `dst` is a complete compacted copy of `src`: the checker passes on it
// and every user table holds the source's live rows.
bool VerifyCompactedCopy(const std::wstring& src, const std::wstring& dst);

}  // namespace platform
