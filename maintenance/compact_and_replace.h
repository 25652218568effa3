// The repair of one database: confirm, compact, replace, report.
#pragma once

#include <memory>

#include "maintenance/repair_target.h"
#include "platform/database_engine.h"
#include "platform/file_system.h"
#include "platform/message_box.h"
#include "settings/setup_record.h"

namespace maintenance {

// What the procedure reaches outside itself, and the program-wide engine
// object, which the first repair that reaches the compaction creates.
struct Services {
  platform::MessageBoxes& boxes;
  platform::BusyPointer& pointer;
  platform::FileSystem& files;
  platform::EngineFactory& engine_factory;
  std::unique_ptr<platform::DatabaseEngine> engine;
};

// Runs one repair of `target` in `directory`. Every outcome is told to the
// operator in a message box; nothing is returned.
void CompactAndReplace(const RepairTarget& target, const settings::DataDirectory& directory,
                       Services& services);

}  // namespace maintenance
