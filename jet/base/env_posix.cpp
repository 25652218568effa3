// Env on POSIX systems (Linux).
#ifndef _WIN32

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <string>

#include "jet/base/env.h"

namespace jet {

namespace {

Status ErrnoStatus(const std::string& what, const std::filesystem::path& path, int err) {
  std::string m = what + " " + path.string() + ": " + strerror(err);
  if (err == EEXIST) return Status::Exists(m);
  if (err == ENOSPC || err == EDQUOT) return Status::NoSpace(m);
  return Status::IoError(m);
}

// Exactly n bytes at offset; a short read is an error.
Status ReadFully(int fd, const std::filesystem::path& path, uint64_t offset, void* out, size_t n) {
  auto* p = static_cast<char*>(out);
  while (n > 0) {
    ssize_t r = pread(fd, p, n, static_cast<off_t>(offset));
    if (r < 0) {
      if (errno == EINTR) continue;
      return ErrnoStatus("cannot read", path, errno);
    }
    if (r == 0) return Status::IoError("unexpected end of file in " + path.string());
    p += r;
    n -= static_cast<size_t>(r);
    offset += static_cast<uint64_t>(r);
  }
  return Status::Ok();
}

class PosixReadableFile final : public ReadableFile {
 public:
  PosixReadableFile(int fd, uint64_t size, std::filesystem::path path)
      : fd_(fd), size_(size), path_(std::move(path)) {}
  ~PosixReadableFile() override { close(fd_); }

  Status ReadAt(uint64_t offset, void* out, size_t n) override {
    return ReadFully(fd_, path_, offset, out, n);
  }
  uint64_t Size() const override { return size_; }
  bool ReadsScattered() const override { return true; }
  Status ReadScattered(uint64_t offset, uint8_t* const* buffers, size_t count,
                       size_t each) override {
    constexpr size_t kParts = 64;
    iovec parts[kParts];
    size_t done = 0;  // buffers filled
    while (done < count) {
      const size_t n = count - done < kParts ? count - done : kParts;
      for (size_t i = 0; i < n; ++i) parts[i] = {buffers[done + i], each};
      ssize_t r = preadv(fd_, parts, static_cast<int>(n), static_cast<off_t>(offset));
      if (r < 0) {
        if (errno == EINTR) continue;
        return ErrnoStatus("cannot read", path_, errno);
      }
      if (r == 0) return Status::IoError("unexpected end of file in " + path_.string());
      // Whole buffers read move on; a part of one is finished by ReadFully.
      size_t got = static_cast<size_t>(r);
      offset += got;
      while (got >= each) {
        got -= each;
        ++done;
      }
      if (got > 0) {
        JET_RETURN_IF_ERROR(ReadFully(fd_, path_, offset, buffers[done] + got, each - got));
        offset += each - got;
        ++done;
      }
    }
    return Status::Ok();
  }

 private:
  int fd_;
  uint64_t size_;
  std::filesystem::path path_;
};

class PosixWritableFile final : public WritableFile {
 public:
  PosixWritableFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  ~PosixWritableFile() override { (void)Close(); }  // nobody left to tell

  Status WriteAt(uint64_t offset, const void* data, size_t n) override {
    if (fd_ < 0) return Status::IoError("write to closed file " + path_.string());
    auto* p = static_cast<const char*>(data);
    while (n > 0) {
      ssize_t r = pwrite(fd_, p, n, static_cast<off_t>(offset));
      if (r < 0) {
        if (errno == EINTR) continue;
        return ErrnoStatus("cannot write", path_, errno);
      }
      p += r;
      n -= static_cast<size_t>(r);
      offset += static_cast<uint64_t>(r);
      unflushed_ += static_cast<uint64_t>(r);
    }
#ifdef __linux__
    // Start writing back what is written so far while the caller goes on,
    // so that Sync() waits for the last part only, not for the whole file.
    // A hint: Sync() is what makes the file durable, and reports errors.
    if (unflushed_ >= kWritebackBytes) {
      (void)sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
      unflushed_ = 0;
    }
#endif
    return Status::Ok();
  }
  Status ReadAt(uint64_t offset, void* out, size_t n) override {
    if (fd_ < 0) return Status::IoError("read from closed file " + path_.string());
    return ReadFully(fd_, path_, offset, out, n);
  }
  Status Sync() override {
    if (fd_ < 0) return Status::IoError("sync of closed file " + path_.string());
    if (fsync(fd_) != 0) return ErrnoStatus("cannot flush", path_, errno);
    return Status::Ok();
  }
  Status Close() override {
    if (fd_ < 0) return Status::Ok();
    int r = close(fd_);
    fd_ = -1;
    if (r != 0) return ErrnoStatus("cannot close", path_, errno);
    return Status::Ok();
  }

 private:
  static constexpr uint64_t kWritebackBytes = 8u << 20;

  int fd_;
  std::filesystem::path path_;
  uint64_t unflushed_ = 0;  // bytes written since writeback was last started
};

class PosixEnv final : public Env {
 public:
  Status OpenForRead(const std::filesystem::path& path,
                     std::unique_ptr<ReadableFile>* out) override {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return ErrnoStatus("cannot open", path, errno);
    struct stat st;
    if (fstat(fd, &st) != 0) {
      int err = errno;
      close(fd);
      return ErrnoStatus("cannot stat", path, err);
    }
    if (!S_ISREG(st.st_mode)) {
      close(fd);
      return Status::IoError("not a regular file: " + path.string());
    }
    out->reset(new PosixReadableFile(fd, static_cast<uint64_t>(st.st_size), path));
    return Status::Ok();
  }

  Status CreateNew(const std::filesystem::path& path, std::unique_ptr<WritableFile>* out) override {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return ErrnoStatus("cannot create", path, errno);
    out->reset(new PosixWritableFile(fd, path));
    return Status::Ok();
  }

  Status RenameNoReplace(const std::filesystem::path& from,
                         const std::filesystem::path& to) override {
#ifdef RENAME_NOREPLACE
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
      return Status::Ok();
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
      return ErrnoStatus("cannot rename to", to, errno);
#endif
    // Fallback for file systems without renameat2: link fails if `to` exists.
    if (link(from.c_str(), to.c_str()) != 0) return ErrnoStatus("cannot rename to", to, errno);
    if (unlink(from.c_str()) != 0) return ErrnoStatus("cannot remove", from, errno);
    return Status::Ok();
  }

  Status Remove(const std::filesystem::path& path) override {
    if (unlink(path.c_str()) != 0) return ErrnoStatus("cannot remove", path, errno);
    return Status::Ok();
  }

  bool Exists(const std::filesystem::path& path) override {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
  }

  Status SyncDirectory(const std::filesystem::path& dir) override {
    std::filesystem::path d = dir.empty() ? std::filesystem::path(".") : dir;
    int fd = open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return ErrnoStatus("cannot open directory", d, errno);
    int r = fsync(fd);
    int err = errno;
    close(fd);
    if (r != 0) return ErrnoStatus("cannot flush directory", d, err);
    return Status::Ok();
  }

  // Jet lock files carry no OS lock that POSIX can see reliably.
  bool LockFileHeld(const std::filesystem::path&) override { return false; }
};

}  // namespace

Env* DefaultEnv() {
  static PosixEnv env;
  return &env;
}

}  // namespace jet

#endif  // !_WIN32
