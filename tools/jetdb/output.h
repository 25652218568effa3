// Buffered binary stdout and the one-line error report shared by commands.
#pragma once

#include <cstdio>
#include <string>

#include "jet/base/status.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace jetdb {

class Output {
 public:
  Output() {
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);  // JSON Lines end in \n, not \r\n
#endif
    buf_.reserve(kFlushAt + 4096);
  }
  std::string& buffer() { return buf_; }
  void MaybeFlush() {
    if (buf_.size() >= kFlushAt) Flush();
  }
  bool Flush() {
    if (!buf_.empty() && std::fwrite(buf_.data(), 1, buf_.size(), stdout) != buf_.size()) ok_ = false;
    buf_.clear();
    return ok_;
  }
  // Flushes everything; false (with a message) when stdout failed.
  bool Finish() {
    Flush();
    if (std::fflush(stdout) != 0) ok_ = false;
    if (!ok_) std::fprintf(stderr, "jetdb: cannot write the output\n");
    return ok_;
  }

 private:
  static constexpr size_t kFlushAt = 1 << 16;
  std::string buf_;
  bool ok_ = true;
};

inline int Fail(const char* command, const char* path, const jet::Status& s) {
  std::string why;
  switch (s.code()) {
    case jet::Status::Code::kPasswordProtected:
      why = "refused: the database is password-protected (" + s.message() + ")";
      break;
    default:
      why = s.message();
  }
  std::fprintf(stderr, "jetdb %s: %s: %s\n", command, path, why.c_str());
  return 2;
}

}  // namespace jetdb
