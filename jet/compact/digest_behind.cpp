#include "jet/compact/digest_behind.h"

#include <cstring>
#include <exception>
#include <string>
#include <utility>

#include "jet/base/coding.h"

namespace jet {

namespace {

enum Event : uint8_t { kBeginTable, kRow, kEntry };
// A batch is handed over at this size; this many wait at most.
constexpr size_t kBatchBytes = 256 * 1024;
constexpr size_t kBatchesQueued = 4;

}  // namespace

DigestBehind::DigestBehind(ReadableFile* file, size_t cache_pages, ContentDigest* out)
    : file_(file), cache_pages_(cache_pages), out_(out), thread_([this] { Run(); }) {}

DigestBehind::~DigestBehind() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  work_.notify_all();
  thread_.join();
}

void DigestBehind::Put(const void* data, size_t n) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  open_.events.insert(open_.events.end(), bytes, bytes + n);
}

void DigestBehind::PutNumber(uint32_t v) {
  uint8_t b[4];
  PutU32(b, v);
  Put(b, 4);
}

void DigestBehind::BeginTable(Pager*, const TableDef& def) {
  open_.events.push_back(kBeginTable);
  open_.tables.push_back(std::make_unique<TableDef>(def));
  Hand(false);
}

void DigestBehind::Row(RowPointer pointer, const uint8_t* data, size_t size) {
  open_.events.push_back(kRow);
  PutNumber(pointer.ToU32());
  PutNumber(static_cast<uint32_t>(size));
  Put(data, size);
  Hand(false);
}

void DigestBehind::Entry(size_t index, std::span<const uint8_t> key, RowPointer row) {
  open_.events.push_back(kEntry);
  PutNumber(static_cast<uint32_t>(index));
  PutNumber(row.ToU32());
  PutNumber(static_cast<uint32_t>(key.size()));
  Put(key.data(), key.size());
  Hand(false);
}

void DigestBehind::Hand(bool force) {
  if (open_.events.empty() || (!force && open_.events.size() < kBatchBytes)) return;
  std::unique_lock<std::mutex> lock(mu_);
  done_.wait(lock, [this] { return queue_.size() < kBatchesQueued; });
  queue_.push_back(std::move(open_));
  lock.unlock();
  work_.notify_one();
  open_ = Batch();
  open_.events.reserve(kBatchBytes + 4096);
}

Status DigestBehind::Finish() {
  Hand(true);
  std::unique_lock<std::mutex> lock(mu_);
  done_.wait(lock, [this] { return queue_.empty() && !busy_; });
  return failed_;
}

void DigestBehind::Run() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    work_.wait(lock, [this] { return stop_ || !queue_.empty(); });
    if (queue_.empty()) return;
    Batch batch = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    const bool skip = !failed_.ok();
    lock.unlock();
    Status s;
    if (!skip) {
      try {
        if (!pager_) s = Pager::Open(file_, &pager_, cache_pages_);
        if (s.ok()) Digest(batch);
      } catch (const std::exception& e) {
        s = Status::Internal(std::string("digesting the source: ") + e.what());
      }
    }
    lock.lock();
    busy_ = false;
    if (!s.ok() && failed_.ok()) failed_ = std::move(s);
    done_.notify_all();
  }
}

void DigestBehind::Digest(Batch& batch) {
  const uint8_t* p = batch.events.data();
  const uint8_t* const end = p + batch.events.size();
  size_t next_table = 0;
  while (p < end) {
    const uint8_t event = *p++;
    switch (event) {
      case kBeginTable:
        tables_.push_back(std::move(batch.tables[next_table++]));
        out_->BeginTable(pager_.get(), *tables_.back());
        break;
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
      default: return;  // only this file writes events
    }
  }
}

}  // namespace jet
