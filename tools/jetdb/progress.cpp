#include "tools/jetdb/progress.h"

#include <cstdio>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace jetdb {

namespace {
bool StderrIsTerminal() {
#ifdef _WIN32
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(fileno(stderr)) != 0;
#endif
}
}  // namespace

TerminalProgress::TerminalProgress() : terminal_(StderrIsTerminal()) {}

jet::ProgressFn TerminalProgress::callback() {
  if (!terminal_) return nullptr;
  return [this](uint64_t done, uint64_t total) { Show(done, total); };
}

void TerminalProgress::Show(uint64_t done, uint64_t total) {
  if (total == 0) return;
  const int percent = static_cast<int>(done >= total ? 100 : done * 100 / total);
  if (percent == shown_) return;
  shown_ = percent;
  std::fprintf(stderr, "\r%3d%%", percent);
  std::fflush(stderr);
}

void TerminalProgress::Finish() {
  if (shown_ < 0) return;
  std::fputc('\n', stderr);
  std::fflush(stderr);
  shown_ = -1;
}

}  // namespace jetdb
