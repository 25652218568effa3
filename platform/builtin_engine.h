// The project's own database engine behind the program's engine interface.
#pragma once

#include <memory>

#include "platform/database_engine.h"

namespace platform {

std::unique_ptr<EngineFactory> MakeBuiltinEngineFactory();

}  // namespace platform
