// The source's content digested on a thread of its own while its check
// reads on: the check hands over each table, row and entry as it meets them,
// in its order, and the digest reads the rows' long values through a pager
// of its own. The digest is the same as if the check fed it directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "jet/base/batches_behind.h"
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

  void BeginTable(Pager* pager, const TableDef& def) override;
  void Row(RowPointer pointer, const uint8_t* data, size_t size) override;
  void Entry(size_t index, std::span<const uint8_t> key, RowPointer row) override;

  // Waits until everything handed over is digested; a failure to open the
  // pager or a fault of the digest's thread, else ok (the digest's own
  // status says whether every row was digested).
  Status Finish();

 private:
  void Put(const void* data, size_t n);
  void PutNumber(uint32_t v);
  // Hands the open batch to the thread once it is large.
  void HandWhenFull();
  // The thread's: a batch of events, in the check's order.
  Status Digest(std::span<const uint8_t> events);

  ReadableFile* file_;
  const size_t cache_pages_;
  ContentDigest* out_;
  // Every definition begun, by number (the digest keeps the last one): the
  // check adds them, the thread takes them.
  std::mutex tables_mu_;
  std::vector<std::unique_ptr<TableDef>> tables_;
  std::unique_ptr<Pager> pager_;  // the thread's
  BatchesBehind batches_;         // last: its thread uses the rest
};

}  // namespace jet
