// The engine's one seam to the operating system. The program supplies an
// implementation (platform/), tools use DefaultEnv(), tests wrap it to inject faults.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "jet/base/status.h"

namespace jet {

// A file opened for reading only.
class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  // Reads exactly n bytes at offset; a short read is an error.
  virtual Status ReadAt(uint64_t offset, void* out, size_t n) = 0;
  virtual uint64_t Size() const = 0;
  // Whether ReadScattered fills its buffers in one call to the system; a
  // reader of several buffers then reads straight into them, else into one
  // block it copies from.
  virtual bool ReadsScattered() const { return false; }
  // Reads `count` buffers of `each` bytes, back to back in the file from
  // offset, exactly; a short read is an error.
  virtual Status ReadScattered(uint64_t offset, uint8_t* const* buffers, size_t count,
                               size_t each) {
    for (size_t i = 0; i < count; ++i)
      JET_RETURN_IF_ERROR(ReadAt(offset + i * each, buffers[i], each));
    return Status::Ok();
  }
};

// A new file being written.
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  virtual Status WriteAt(uint64_t offset, const void* data, size_t n) = 0;
  virtual Status ReadAt(uint64_t offset, void* out, size_t n) = 0;
  virtual Status Sync() = 0;   // contents durable on disk
  virtual Status Close() = 0;  // idempotent
};

class Env {
 public:
  virtual ~Env() = default;
  // Opens an existing file for reading. Writers held by others make this fail
  // with kInUse where the system can tell (Windows: writes by others denied).
  virtual Status OpenForRead(const std::filesystem::path& path,
                             std::unique_ptr<ReadableFile>* out) = 0;
  // Creates a file that must not exist yet (kExists otherwise).
  virtual Status CreateNew(const std::filesystem::path& path,
                           std::unique_ptr<WritableFile>* out) = 0;
  // Moves `from` to `to`; fails with kExists and changes nothing when `to` exists.
  virtual Status RenameNoReplace(const std::filesystem::path& from,
                                 const std::filesystem::path& to) = 0;
  virtual Status Remove(const std::filesystem::path& path) = 0;
  virtual bool Exists(const std::filesystem::path& path) = 0;
  // Makes a directory entry change (create, rename) durable.
  virtual Status SyncDirectory(const std::filesystem::path& dir) = 0;
  // Whether the Jet lock file beside `database` is held by another process.
  virtual bool LockFileHeld(const std::filesystem::path& database) = 0;
};

// The operating system's Env (POSIX or Win32), valid for the whole run.
Env* DefaultEnv();

}  // namespace jet
