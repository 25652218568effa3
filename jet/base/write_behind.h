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
  // Writes are gathered into slabs of this size, each handed to the thread
  // whole (each write still made on its own); two slabs, allocated once,
  // so that the memory it takes is fixed. A larger write is made at once.
  static constexpr size_t kSlabBytes = size_t{1} << 20;
  static constexpr size_t kSlabs = 2;

  // `file` must outlive this object.
  explicit WriteBehindFile(WritableFile* file);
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
  // Writes as records: offset, size, bytes.
  struct Slab {
    std::vector<uint8_t> bytes;  // capacity kSlabBytes, never reallocated
  };
  void Run();
  void WriteSlab(const Slab& slab);
  // Hands the open slab to the thread, waiting for a free one to fill next.
  Status Hand();
  // Hands over what is gathered and waits until every write is made; the
  // first failure, if any.
  Status Drain();

  WritableFile* file_;
  Slab open_;  // the caller's, being filled
  std::mutex mu_;
  std::condition_variable work_;  // a slab handed over, or stopping
  std::condition_variable free_;  // a slab written
  std::deque<Slab> queue_;        // handed over, oldest first
  std::vector<Slab> spare_;       // written, to fill again
  bool busy_ = false;             // the thread is writing a slab
  bool stop_ = false;
  Status failed_;
  std::thread thread_;  // last: started once the rest is in place
};

}  // namespace jet
