#include "platform/builtin_engine.h"

namespace platform {
namespace {

// Compaction is not available yet: every call fails, so the procedure reports
// the row's error and touches no database.
class UnavailableEngine final : public DatabaseEngine {
 public:
  bool CompactDatabase(const std::wstring&, const std::wstring&) override { return false; }
};

class BuiltinEngineFactory final : public EngineFactory {
 public:
  std::unique_ptr<DatabaseEngine> CreateEngine() override { return std::make_unique<UnavailableEngine>(); }
};

}  // namespace

std::unique_ptr<EngineFactory> MakeBuiltinEngineFactory() { return std::make_unique<BuiltinEngineFactory>(); }

}  // namespace platform
