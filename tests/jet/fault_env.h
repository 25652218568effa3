// The one file interface for tests that makes the file system misbehave: a
// read or a write that fails, a full disk, a crash part-way through a write,
// a flush, rename or directory flush that fails, a write silently altered on
// its way to disk, and something that happens just before a rename (another
// process creating the target). Everything not asked for passes through to
// the operating system's Env.
#pragma once

#include <climits>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "jet/base/env.h"

namespace fault_env {

namespace fs = std::filesystem;

struct Faults {
  // Reads of files opened for reading (counted from 0 over all of them, or
  // only over those at `read_path` when it is set): `failing_reads` reads
  // from index `fail_read` on fail with an I/O error (INT_MAX: a disk gone).
  int fail_read = -1;
  int failing_reads = 1;
  fs::path read_path;

  // Writes, counted from 0 over every file created: the one at `fail_write` fails.
  int fail_write = -1;
  bool no_space = false;  // that failure is a full disk
  bool crash =
      false;  // from that write on the process is "dead": half of it reaches disk, then nothing
  bool fail_sync = false;
  bool fail_rename = false;
  bool fail_sync_dir = false;
  bool lock_file_held = false;  // another process holds the database's lock file

  // File offset -> the byte that silently replaces what a write puts there.
  std::map<uint64_t, uint8_t> alter;

  // Runs just before a rename reaches the file system, with its target.
  std::function<void(const fs::path& to)> before_rename;

  // What happened.
  int reads = 0;
  int writes = 0;
  int altered_writes = 0;
  int renames = 0;
  bool dead = false;
};

class FaultEnv : public jet::Env {
 public:
  explicit FaultEnv(Faults* faults, jet::Env* base = jet::DefaultEnv()) : f_(faults), base_(base) {}

  jet::Status OpenForRead(const fs::path& p, std::unique_ptr<jet::ReadableFile>* out) override {
    std::unique_ptr<jet::ReadableFile> file;
    JET_RETURN_IF_ERROR(base_->OpenForRead(p, &file));
    std::error_code ec;
    const bool counted = f_->read_path.empty() || fs::equivalent(p, f_->read_path, ec);
    *out = std::make_unique<ReadFile>(std::move(file), f_, counted);
    return jet::Status::Ok();
  }
  jet::Status CreateNew(const fs::path& p, std::unique_ptr<jet::WritableFile>* out) override {
    if (f_->dead) return jet::Status::IoError("process gone");
    std::unique_ptr<jet::WritableFile> file;
    JET_RETURN_IF_ERROR(base_->CreateNew(p, &file));
    *out = std::make_unique<WriteFile>(std::move(file), f_);
    return jet::Status::Ok();
  }
  jet::Status RenameNoReplace(const fs::path& from, const fs::path& to) override {
    if (f_->dead || f_->fail_rename) return jet::Status::IoError("rename failed");
    ++f_->renames;
    if (f_->before_rename) f_->before_rename(to);
    return base_->RenameNoReplace(from, to);
  }
  jet::Status Remove(const fs::path& p) override {
    if (f_->dead) return jet::Status::IoError("process gone");  // a dead process cleans nothing
    return base_->Remove(p);
  }
  bool Exists(const fs::path& p) override { return base_->Exists(p); }
  jet::Status SyncDirectory(const fs::path& d) override {
    if (f_->dead || f_->fail_sync_dir) return jet::Status::IoError("directory sync failed");
    return base_->SyncDirectory(d);
  }
  bool LockFileHeld(const fs::path& db) override {
    return f_->lock_file_held || base_->LockFileHeld(db);
  }

 private:
  class ReadFile : public jet::ReadableFile {
   public:
    ReadFile(std::unique_ptr<jet::ReadableFile> base, Faults* f, bool counted)
        : base_(std::move(base)), f_(f), counted_(counted) {}
    jet::Status ReadAt(uint64_t offset, void* out, size_t n) override {
      if (counted_) {
        int index;
        {
          // A compaction reads its source from two threads (the check beside the writing).
          static std::mutex counting;
          std::lock_guard<std::mutex> lock(counting);
          index = f_->reads++;
        }
        if (f_->fail_read >= 0 && index >= f_->fail_read &&
            index - f_->fail_read < f_->failing_reads)
          return jet::Status::IoError("read error at offset " + std::to_string(offset));
      }
      return base_->ReadAt(offset, out, n);
    }
    uint64_t Size() const override { return base_->Size(); }

   private:
    std::unique_ptr<jet::ReadableFile> base_;
    Faults* f_;
    bool counted_;
  };

  class WriteFile : public jet::WritableFile {
   public:
    WriteFile(std::unique_ptr<jet::WritableFile> base, Faults* f) : base_(std::move(base)), f_(f) {}
    jet::Status WriteAt(uint64_t offset, const void* data, size_t n) override {
      if (f_->dead) return jet::Status::IoError("process gone");
      const int index = f_->writes++;
      if (index == f_->fail_write) {
        if (f_->crash) {
          (void)base_->WriteAt(offset, data, n / 2);  // whatever reached the disk, reached it
          f_->dead = true;
          return jet::Status::IoError("crash");
        }
        return f_->no_space ? jet::Status::NoSpace("disk full")
                            : jet::Status::IoError("write error");
      }
      auto it = f_->alter.lower_bound(offset);
      if (it == f_->alter.end() || it->first >= offset + n) return base_->WriteAt(offset, data, n);
      altered_.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + n);
      for (; it != f_->alter.end() && it->first < offset + n; ++it)
        altered_[it->first - offset] = it->second;
      ++f_->altered_writes;
      return base_->WriteAt(offset, altered_.data(), n);
    }
    jet::Status ReadAt(uint64_t offset, void* out, size_t n) override {
      return base_->ReadAt(offset, out, n);
    }
    jet::Status Sync() override {
      if (f_->dead || f_->fail_sync) return jet::Status::IoError("sync failed");
      return base_->Sync();
    }
    jet::Status Close() override { return base_->Close(); }

   private:
    std::unique_ptr<jet::WritableFile> base_;
    Faults* f_;
    std::vector<uint8_t> altered_;
  };

  Faults* f_;
  jet::Env* base_;
};

}  // namespace fault_env
