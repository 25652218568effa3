// The project's own database engine behind the program's engine interface.
#pragma once

#include <memory>
#include <string>

#include "platform/database_engine.h"

namespace platform {

// `drive_root`: where a drive root of the program's paths lies, outside
// Windows (see ProgramPath).
std::unique_ptr<EngineFactory> MakeBuiltinEngineFactory(const std::string& drive_root = {});

// Whether `dst` is a complete compacted copy of `src`: the checker passes on it
// and every user table holds the source's live rows.
bool VerifyCompactedCopy(const std::wstring& src, const std::wstring& dst);

}  // namespace platform
