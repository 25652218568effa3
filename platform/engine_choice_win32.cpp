#ifdef _WIN32

#include "platform/builtin_engine.h"
#include "platform/desktop_win32.h"

namespace platform {
namespace {

// Another engine may drop rows it cannot read while it repairs: its copy only
// counts once the built-in engine has proven it complete.
class VerifiedEngine final : public DatabaseEngine {
 public:
  VerifiedEngine(std::unique_ptr<DatabaseEngine> engine, CopyVerifier verify)
      : engine_(std::move(engine)), verify_(std::move(verify)) {}

  bool CompactDatabase(const std::wstring& src_name, const std::wstring& dst_name) override {
    return engine_->CompactDatabase(src_name, dst_name) && verify_(src_name, dst_name);
  }

 private:
  std::unique_ptr<DatabaseEngine> engine_;
  CopyVerifier verify_;
};

class EngineChoice final : public EngineFactory {
 public:
  EngineChoice(std::unique_ptr<EngineFactory> preferred, std::unique_ptr<EngineFactory> fallback,
               CopyVerifier verify)
      : preferred_(std::move(preferred)),
        fallback_(std::move(fallback)),
        verify_(std::move(verify)) {}

  std::unique_ptr<DatabaseEngine> CreateEngine() override {
    if (auto engine = preferred_->CreateEngine())
      return std::make_unique<VerifiedEngine>(std::move(engine), verify_);
    return fallback_->CreateEngine();
  }

 private:
  std::unique_ptr<EngineFactory> preferred_;
  std::unique_ptr<EngineFactory> fallback_;
  CopyVerifier verify_;
};

}  // namespace

std::unique_ptr<EngineFactory> MakeEngineChoice(std::unique_ptr<EngineFactory> preferred,
                                                std::unique_ptr<EngineFactory> fallback,
                                                CopyVerifier verify) {
  return std::make_unique<EngineChoice>(std::move(preferred), std::move(fallback),
                                        std::move(verify));
}

std::unique_ptr<EngineFactory> MakeWindowsEngineFactory() {
  return MakeEngineChoice(MakeDaoEngineFactory(), MakeBuiltinEngineFactory(), VerifyCompactedCopy);
}

}  // namespace platform

#endif  // _WIN32
