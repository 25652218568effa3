#include "jet/compact/digest_behind.h"

#include <cstring>

#include "jet/base/coding.h"

namespace jet {

namespace {

enum Event : uint8_t { kBeginTable, kRow, kEntry };
// A batch is handed over at this size; this many are filled or wait at most.
constexpr size_t kBatchBytes = 256 * 1024;
constexpr size_t kBatches = 5;

}  // namespace

DigestBehind::DigestBehind(ReadableFile* file, size_t cache_pages, ContentDigest* out)
    : file_(file),
      cache_pages_(cache_pages),
      out_(out),
      batches_("digesting the source", kBatchBytes, kBatches,
               [this](std::span<const uint8_t> events) { return Digest(events); }) {}

void DigestBehind::Put(const void* data, size_t n) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  batches_.open().insert(batches_.open().end(), bytes, bytes + n);
}

void DigestBehind::PutNumber(uint32_t v) {
  uint8_t b[4];
  PutU32(b, v);
  Put(b, 4);
}

void DigestBehind::BeginTable(Pager*, const TableDef& def) {
  uint32_t number;
  {
    std::lock_guard<std::mutex> lock(tables_mu_);
    number = static_cast<uint32_t>(tables_.size());
    tables_.push_back(std::make_unique<TableDef>(def));
  }
  batches_.open().push_back(kBeginTable);
  PutNumber(number);
  HandWhenFull();
}

void DigestBehind::Row(RowPointer pointer, const uint8_t* data, size_t size) {
  batches_.open().push_back(kRow);
  PutNumber(pointer.ToU32());
  PutNumber(static_cast<uint32_t>(size));
  Put(data, size);
  HandWhenFull();
}

void DigestBehind::Entry(size_t index, std::span<const uint8_t> key, RowPointer row) {
  batches_.open().push_back(kEntry);
  PutNumber(static_cast<uint32_t>(index));
  PutNumber(row.ToU32());
  PutNumber(static_cast<uint32_t>(key.size()));
  Put(key.data(), key.size());
  HandWhenFull();
}

// A failure is the thread's to keep: Finish() returns it.
void DigestBehind::HandWhenFull() {
  if (batches_.open().size() >= kBatchBytes) (void)batches_.Hand();
}

Status DigestBehind::Finish() { return batches_.Drain(); }

Status DigestBehind::Digest(std::span<const uint8_t> events) {
  if (!pager_) JET_RETURN_IF_ERROR(Pager::Open(file_, &pager_, cache_pages_));
  const uint8_t* p = events.data();
  const uint8_t* const end = p + events.size();
  while (p < end) {
    switch (*p++) {
      case kBeginTable: {
        const TableDef* def;
        {
          std::lock_guard<std::mutex> lock(tables_mu_);
          def = tables_[GetU32(p)].get();
        }
        out_->BeginTable(pager_.get(), *def);
        p += 4;
        break;
      }
      case kRow: {
        const RowPointer pointer = RowPointer::FromU32(GetU32(p));
        const uint32_t size = GetU32(p + 4);
        out_->Row(pointer, p + 8, size);
        p += 8 + size;
        break;
      }
      case kEntry: {
        const uint32_t index = GetU32(p);
        const RowPointer row = RowPointer::FromU32(GetU32(p + 4));
        const uint32_t size = GetU32(p + 8);
        out_->Entry(index, {p + 12, size}, row);
        p += 12 + size;
        break;
      }
      default: return Status::Internal("digesting the source: an event of no kind");
    }
  }
  return Status::Ok();
}

}  // namespace jet
