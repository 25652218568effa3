// The file operations of the setup reader and of the repair procedure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// A failure the operating system reported, with its own description of it.
struct SystemError {
  std::wstring description;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens `path` for record access (read and write; an absent file is created
  // empty) and reads record 1 of `record_length` bytes. `out` receives the bytes
  // that were there: fewer than a record when the file is shorter. Returns false
  // and fills `error` when the file can neither be opened nor created, or
  // cannot be read.
  virtual bool ReadRecord(const std::wstring& path, size_t record_length, std::vector<uint8_t>* out,
                          SystemError* error) = 0;

  // Replaces `target` by `replacement` in one atomic step, after flushing
  // `replacement` to disk. On success `replacement` no longer exists; on
  // failure `target` is as it was and `replacement` stays where it is.
  virtual bool ReplaceAtomically(const std::wstring& replacement, const std::wstring& target) = 0;

  // Removes `path`; a path that names no file counts as removed.
  virtual bool DeleteIfPresent(const std::wstring& path) = 0;
};

// The operating system's file system. On Windows paths are used as they are;
// elsewhere a drive root ("C:\") and a path starting at the root of the
// current drive ("\") are placed under `drive_root`, and backslashes separate
// directories.
std::unique_ptr<FileSystem> MakeSystemFileSystem(const std::string& drive_root = {});

}  // namespace platform
