// Buffered binary stdout shared by the commands.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace jetdb {

class Output {
 public:
  Output() {
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);  // line ends as written: \n (JSON Lines), \r\n (CSV)
#endif
    buf_.reserve(kFlushAt + 4096);
  }
  std::string& buffer() { return buf_; }
  void MaybeFlush() {
    if (buf_.size() >= kFlushAt) Flush();
  }
  // Appends `text` after the buffer; a large one is written as it stands,
  // not copied.
  void Write(std::string_view text) {
    if (buf_.size() + text.size() < kFlushAt) {
      buf_.append(text);
      return;
    }
    Flush();
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), stdout) != text.size())
      ok_ = false;
  }
  bool Flush() {
    if (!buf_.empty() && std::fwrite(buf_.data(), 1, buf_.size(), stdout) != buf_.size())
      ok_ = false;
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

}  // namespace jetdb
