// A file whose writes are made on a thread of their own, in the order they
// were asked for, while the caller goes on preparing the next pages: the
// copy's system calls and the kernel's copying of its bytes leave the
// writer's critical path. The first failure is kept and returned by every
// later call; nothing is written after it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "jet/base/batches_behind.h"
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

  // Copies `data` and returns: the write happens later.
  Status WriteAt(uint64_t offset, const void* data, size_t n) override;
  // Reads what every earlier write has put there.
  Status ReadAt(uint64_t offset, void* out, size_t n) override;
  Status Sync() override;
  Status Close() override;

 private:
  // A slab's writes as records (offset, size, bytes), each made as asked.
  Status WriteSlab(std::span<const uint8_t> slab);

  WritableFile* file_;
  BatchesBehind slabs_;
};

}  // namespace jet
