// A file whose writes are made on a thread of their own, in the order they
// were asked for, while the caller goes on preparing the next pages: the
// copy's system calls and the kernel's copying of its bytes leave the
// writer's critical path. The first failure is kept and returned by every
// later call; nothing is written after it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "jet/base/env.h"
#include "jet/base/status.h"

namespace jet {

class WriteBehindFile final : public WritableFile {
 public:
  // Writes queued at most: past it WriteAt waits for the thread.
  // Buffers kept for reuse stay within the same bound.
  static constexpr size_t kDefaultQueuedBytes = size_t{2} << 20;

  // `file` must outlive this object.
  explicit WriteBehindFile(WritableFile* file, size_t queued_bytes = kDefaultQueuedBytes);
  ~WriteBehindFile() override;
  WriteBehindFile(const WriteBehindFile&) = delete;
  WriteBehindFile& operator=(const WriteBehindFile&) = delete;

  // Copies `data` and returns: the write happens later.
  Status WriteAt(uint64_t offset, const void* data, size_t n) override;
  // Reads what every earlier write has put there.
  Status ReadAt(uint64_t offset, void* out, size_t n) override;
  Status Sync() override;
  Status Close() override;

 private:
  struct Write {
    uint64_t offset = 0;
    std::vector<uint8_t> bytes;
  };
  void Run();
  // Waits until every queued write is made; the first failure, if any.
  Status Drain();

  WritableFile* file_;
  const size_t limit_;
  std::mutex mu_;
  std::condition_variable work_;   // a write queued, or stopping
  std::condition_variable room_;   // a write made
  std::deque<Write> queue_;
  std::vector<std::vector<uint8_t>> spare_;  // buffers of writes made, reused
  size_t spare_bytes_ = 0;
  size_t queued_ = 0;  // bytes queued or being written
  bool busy_ = false;  // the thread is making a write
  bool stop_ = false;
  Status failed_;
  std::thread thread_;  // last: started once the rest is in place
};

}  // namespace jet
