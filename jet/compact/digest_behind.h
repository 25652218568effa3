// The source's content digested on a thread of its own while its check
// reads on: the check hands over each table, row and entry as it meets them,
// in its order, and the digest reads the rows' long values through a pager
// of its own. The digest is the same as if the check fed it directly.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "jet/base/env.h"
#include "jet/base/status.h"
#include "jet/check/check.h"
#include "jet/compact/verify_compacted.h"
#include "jet/read/pager.h"

namespace jet {

class DigestBehind final : public CheckObserver {
 public:
  // Digests into `out`, reading long values from `file` (which must
  // outlive this object) through a cache of `cache_pages`.
  DigestBehind(ReadableFile* file, size_t cache_pages, ContentDigest* out);
  ~DigestBehind() override;
  DigestBehind(const DigestBehind&) = delete;
  DigestBehind& operator=(const DigestBehind&) = delete;

  void BeginTable(Pager* pager, const TableDef& def) override;
  void Row(RowPointer pointer, const uint8_t* data, size_t size) override;
  void Entry(size_t index, std::span<const uint8_t> key, RowPointer row) override;

  // Waits until everything handed over is digested; a failure to open the
  // pager or a fault of the digest's thread, else ok (the digest's own
  // status says whether every row was digested).
  Status Finish();

 private:
  // What the check handed over, in its order: events as bytes, and the
  // definitions they begin.
  struct Batch {
    std::vector<uint8_t> events;
    std::vector<std::unique_ptr<TableDef>> tables;
  };
  void Put(const void* data, size_t n);
  void PutNumber(uint32_t v);
  // Hands the open batch to the thread once it is large (or `force`).
  void Hand(bool force);
  void Run();
  void Digest(Batch& batch);

  ReadableFile* file_;
  const size_t cache_pages_;
  ContentDigest* out_;
  Batch open_;  // the check's, not yet handed over
  std::mutex mu_;
  std::condition_variable work_;  // a batch handed over, or stopping
  std::condition_variable done_;  // a batch digested
  std::deque<Batch> queue_;
  bool busy_ = false;
  bool stop_ = false;
  Status failed_;
  // The thread's: its pager, and every definition begun (the digest keeps
  // the last one).
  std::unique_ptr<Pager> pager_;
  std::vector<std::unique_ptr<TableDef>> tables_;
  std::thread thread_;  // last: started once the rest is in place
};

}  // namespace jet
