#ifndef _WIN32

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/file_system.h"
#include "platform/program_path.h"
#include "platform/wide_text.h"

namespace platform {
namespace {

SystemError ErrnoError(int err) {
  std::wstring text;
  if (!Utf8ToWide(std::strerror(err), &text).ok()) text = L"system error " + std::to_wstring(err);
  return {text};
}

bool SyncPath(const std::string& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

std::string ParentDirectory(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

class PosixFileSystem final : public FileSystem {
 public:
  explicit PosixFileSystem(std::string drive_root) : drive_root_(std::move(drive_root)) {}

  bool ReadRecord(const std::wstring& path, size_t record_length, std::vector<uint8_t>* out,
                  SystemError* error) override {
    out->clear();
    int fd = ::open(Map(path).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
      *error = ErrnoError(errno);
      return false;
    }
    out->resize(record_length);
    size_t got = 0;
    while (got < record_length) {
      ssize_t n = ::pread(fd, out->data() + got, record_length - got, static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        *error = ErrnoError(errno);
        ::close(fd);
        out->clear();
        return false;
      }
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    out->resize(got);
    ::close(fd);
    return true;
  }

  bool ReplaceAtomically(const std::wstring& replacement, const std::wstring& target) override {
    const std::string from = Map(replacement);
    const std::string to = Map(target);
    int fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat target_stat;
    bool ok = ::fsync(fd) == 0;
    // The compacted copy takes over the database's permissions and owner.
    if (ok && ::stat(to.c_str(), &target_stat) == 0) {
      ok = ::fchmod(fd, target_stat.st_mode & 07777) == 0;
      if (ok && ::fchown(fd, target_stat.st_uid, target_stat.st_gid) != 0 && errno != EPERM)
        ok = false;
    }
    ok = (::close(fd) == 0) && ok;
    if (!ok || ::rename(from.c_str(), to.c_str()) != 0) return false;
    return SyncPath(ParentDirectory(to), O_RDONLY | O_DIRECTORY);
  }

  bool DeleteIfPresent(const std::wstring& path) override {
    return ::unlink(Map(path).c_str()) == 0 || errno == ENOENT;
  }

 private:
  std::string Map(const std::wstring& path) const {
    return ProgramPath(path, drive_root_).string();
  }

  std::string drive_root_;
};

}  // namespace

std::unique_ptr<FileSystem> MakeSystemFileSystem(const std::string& drive_root) {
  return std::make_unique<PosixFileSystem>(drive_root.empty() ? std::string(".") : drive_root);
}

}  // namespace platform

#endif  // !_WIN32
