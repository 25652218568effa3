// Env on Windows.
#ifdef _WIN32

#include <windows.h>

#include <string>

#include "jet/base/env.h"

namespace jet {

namespace {

std::string Reason(DWORD err) {
  switch (err) {
    case ERROR_FILE_NOT_FOUND: return "file not found";
    case ERROR_PATH_NOT_FOUND: return "path not found";
    case ERROR_ACCESS_DENIED: return "access denied";
    case ERROR_SHARING_VIOLATION: return "in use by another process";
    case ERROR_LOCK_VIOLATION: return "locked by another process";
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return "already exists";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return "disk full";
    default: return "error " + std::to_string(err);
  }
}

Status LastErrorStatus(const std::string& what, const std::filesystem::path& path, DWORD err) {
  std::string m = what + " " + path.string() + ": " + Reason(err);
  switch (err) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return Status::Exists(m);
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return Status::InUse(m);
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return Status::NoSpace(m);
    default: return Status::IoError(m);
  }
}

Status RawIo(HANDLE h, bool write, uint64_t offset, void* buf, size_t n,
             const std::filesystem::path& path) {
  auto* p = static_cast<char*>(buf);
  while (n > 0) {
    DWORD chunk = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
    OVERLAPPED ov{};
    ov.Offset = static_cast<DWORD>(offset);
    ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD done = 0;
    BOOL ok = write ? WriteFile(h, p, chunk, &done, &ov) : ReadFile(h, p, chunk, &done, &ov);
    if (!ok) return LastErrorStatus(write ? "cannot write" : "cannot read", path, GetLastError());
    if (done == 0) return Status::IoError("unexpected end of file in " + path.string());
    p += done;
    n -= done;
    offset += done;
  }
  return Status::Ok();
}

class WinReadableFile final : public ReadableFile {
 public:
  WinReadableFile(HANDLE h, uint64_t size, std::filesystem::path path)
      : h_(h), size_(size), path_(std::move(path)) {}
  ~WinReadableFile() override { CloseHandle(h_); }
  Status ReadAt(uint64_t offset, void* out, size_t n) override {
    return RawIo(h_, false, offset, out, n, path_);
  }
  uint64_t Size() const override { return size_; }

 private:
  HANDLE h_;
  uint64_t size_;
  std::filesystem::path path_;
};

class WinWritableFile final : public WritableFile {
 public:
  WinWritableFile(HANDLE h, std::filesystem::path path) : h_(h), path_(std::move(path)) {}
  ~WinWritableFile() override { (void)Close(); }  // nobody left to tell
  Status WriteAt(uint64_t offset, const void* data, size_t n) override {
    if (h_ == INVALID_HANDLE_VALUE)
      return Status::IoError("write to closed file " + path_.string());
    return RawIo(h_, true, offset, const_cast<void*>(data), n, path_);
  }
  Status ReadAt(uint64_t offset, void* out, size_t n) override {
    if (h_ == INVALID_HANDLE_VALUE)
      return Status::IoError("read from closed file " + path_.string());
    return RawIo(h_, false, offset, out, n, path_);
  }
  Status Sync() override {
    if (h_ == INVALID_HANDLE_VALUE) return Status::IoError("sync of closed file " + path_.string());
    if (!FlushFileBuffers(h_)) return LastErrorStatus("cannot flush", path_, GetLastError());
    return Status::Ok();
  }
  Status Close() override {
    if (h_ == INVALID_HANDLE_VALUE) return Status::Ok();
    BOOL ok = CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
    if (!ok) return LastErrorStatus("cannot close", path_, GetLastError());
    return Status::Ok();
  }

 private:
  HANDLE h_;
  std::filesystem::path path_;
};

class WinEnv final : public Env {
 public:
  Status OpenForRead(const std::filesystem::path& path,
                     std::unique_ptr<ReadableFile>* out) override {
    // FILE_SHARE_READ only: nobody may write while we read.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return LastErrorStatus("cannot open", path, GetLastError());
    LARGE_INTEGER size;
    if (!GetFileSizeEx(h, &size)) {
      DWORD err = GetLastError();
      CloseHandle(h);
      return LastErrorStatus("cannot stat", path, err);
    }
    out->reset(new WinReadableFile(h, static_cast<uint64_t>(size.QuadPart), path));
    return Status::Ok();
  }

  Status CreateNew(const std::filesystem::path& path, std::unique_ptr<WritableFile>* out) override {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return LastErrorStatus("cannot create", path, GetLastError());
    out->reset(new WinWritableFile(h, path));
    return Status::Ok();
  }

  Status RenameNoReplace(const std::filesystem::path& from,
                         const std::filesystem::path& to) override {
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH))
      return LastErrorStatus("cannot rename to", to, GetLastError());
    return Status::Ok();
  }

  Status Remove(const std::filesystem::path& path) override {
    if (!DeleteFileW(path.c_str())) return LastErrorStatus("cannot remove", path, GetLastError());
    return Status::Ok();
  }

  bool Exists(const std::filesystem::path& path) override {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  // MOVEFILE_WRITE_THROUGH already made the rename durable.
  Status SyncDirectory(const std::filesystem::path&) override { return Status::Ok(); }

  bool LockFileHeld(const std::filesystem::path& database) override {
    std::filesystem::path ldb = database;
    ldb.replace_extension(L".ldb");
    HANDLE h = CreateFileW(ldb.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
    CloseHandle(h);
    return false;
  }
};

}  // namespace

Env* DefaultEnv() {
  static WinEnv env;
  return &env;
}

}  // namespace jet

#endif  // _WIN32
