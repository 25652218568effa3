#include "platform/builtin_engine.h"

#include "jet/compact/compact.h"
#include "platform/program_path.h"

namespace platform {
namespace {

// The project's own Jet engine. It writes the copy under a temporary name,
// verifies it and only then moves it to the copy path.
class BuiltinEngine final : public DatabaseEngine {
 public:
  explicit BuiltinEngine(std::string drive_root) : drive_root_(std::move(drive_root)) {}

  bool CompactDatabase(const std::wstring& src_name, const std::wstring& dst_name) override {
    return jet::CompactDatabase(jet::DefaultEnv(), ProgramPath(src_name, drive_root_),
                                ProgramPath(dst_name, drive_root_))
        .ok();
  }

 private:
  std::string drive_root_;
};

class BuiltinEngineFactory final : public EngineFactory {
 public:
  explicit BuiltinEngineFactory(std::string drive_root) : drive_root_(std::move(drive_root)) {}
  std::unique_ptr<DatabaseEngine> CreateEngine() override {
    return std::make_unique<BuiltinEngine>(drive_root_);
  }

 private:
  std::string drive_root_;
};

}  // namespace

std::unique_ptr<EngineFactory> MakeBuiltinEngineFactory(const std::string& drive_root) {
  return std::make_unique<BuiltinEngineFactory>(drive_root);
}

}  // namespace platform
