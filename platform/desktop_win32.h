// The Windows implementations of the program's message boxes, busy pointer and
// database engine.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/database_engine.h"
#include "platform/message_box.h"

namespace platform {

// Modal boxes, owned by the window last given to SetOwner. Until then they
// have no owner: a start-up failure is told before any window is shown.
class Win32MessageBoxes final : public MessageBoxes {
 public:
  void SetOwner(HWND owner) { owner_ = owner; }
  Pressed Show(const MessageBoxRequest& request) override;

 private:
  HWND owner_ = nullptr;
};

// The hourglass over every window of the calling thread, message boxes made
// while it is set included.
std::unique_ptr<BusyPointer> MakeWin32BusyPointer();

// DAO's DBEngine through COM, or null from CreateEngine when it cannot be made.
// COM must be initialised on the calling thread.
std::unique_ptr<EngineFactory> MakeDaoEngineFactory();

using CopyVerifier = std::function<bool(const std::wstring& src, const std::wstring& dst)>;

// The first engine that `preferred` can create, each compaction of it checked
// by `verify` before it counts as done; otherwise `fallback`'s engine as it is.
std::unique_ptr<EngineFactory> MakeEngineChoice(std::unique_ptr<EngineFactory> preferred,
                                                std::unique_ptr<EngineFactory> fallback,
                                                CopyVerifier verify);

// The program's engine: DAO when it can be created, its copies verified by
// the built-in engine; otherwise the built-in engine.
std::unique_ptr<EngineFactory> MakeWindowsEngineFactory();

}  // namespace platform
