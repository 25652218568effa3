// A percentage of pages on stderr while a long command runs, overwritten in
// place, only when stderr is a terminal: scripts and tests see no trace of
// it. Commands hand callback() to the engine and call Finish() when the
// engine returns, before printing anything of their own.
#pragma once

#include <cstdint>

#include "jet/base/progress.h"

namespace jetdb {

class TerminalProgress {
 public:
  TerminalProgress();
  ~TerminalProgress() { Finish(); }
  TerminalProgress(const TerminalProgress&) = delete;
  TerminalProgress& operator=(const TerminalProgress&) = delete;

  // Empty when stderr is not a terminal, so the engine does no reporting.
  jet::ProgressFn callback();
  // Ends the line the percentage was drawn on, if one was.
  void Finish();

 private:
  void Show(uint64_t done, uint64_t total);

  bool terminal_;
  int shown_ = -1;  // the percentage on screen, -1 before the first
};

}  // namespace jetdb
