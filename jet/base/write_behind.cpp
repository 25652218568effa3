#include "jet/base/write_behind.h"

#include <cstring>
#include <exception>
#include <string>
#include <utility>

#include "jet/base/coding.h"

namespace jet {

namespace {
constexpr size_t kRecordHeader = 16;  // offset (8 bytes), size (8 bytes)
}

WriteBehindFile::WriteBehindFile(WritableFile* file) : file_(file), thread_([this] { Run(); }) {
  open_.bytes.reserve(kSlabBytes);
  for (size_t i = 1; i < kSlabs; ++i) {
    spare_.emplace_back();
    spare_.back().bytes.reserve(kSlabBytes);
  }
}

WriteBehindFile::~WriteBehindFile() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  work_.notify_all();
  thread_.join();
}

void WriteBehindFile::Run() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    work_.wait(lock, [this] { return stop_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping with nothing left
    Slab slab = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    const bool skip = !failed_.ok();
    lock.unlock();
    if (!skip) WriteSlab(slab);
    slab.bytes.clear();
    lock.lock();
    busy_ = false;
    spare_.push_back(std::move(slab));
    free_.notify_all();
  }
}

// Each record as the write it was asked as; the first failure ends the slab
// and every later one.
void WriteBehindFile::WriteSlab(const Slab& slab) {
  Status s;
  try {
    for (size_t at = 0; at < slab.bytes.size() && s.ok();) {
      const uint64_t offset = GetU64(slab.bytes.data() + at);
      const size_t n = static_cast<size_t>(GetU64(slab.bytes.data() + at + 8));
      s = file_->WriteAt(offset, slab.bytes.data() + at + kRecordHeader, n);
      at += kRecordHeader + n;
    }
  } catch (const std::exception& e) {
    s = Status::Internal(std::string("writing the copy: ") + e.what());
  }
  if (s.ok()) return;
  std::lock_guard<std::mutex> lock(mu_);
  if (failed_.ok()) failed_ = std::move(s);
}

Status WriteBehindFile::Hand() {
  std::unique_lock<std::mutex> lock(mu_);
  if (open_.bytes.empty()) return failed_;
  queue_.push_back(std::move(open_));
  work_.notify_one();
  free_.wait(lock, [this] { return !spare_.empty(); });
  open_ = std::move(spare_.back());
  spare_.pop_back();
  return failed_;
}

Status WriteBehindFile::WriteAt(uint64_t offset, const void* data, size_t n) {
  if (kRecordHeader + n > kSlabBytes) {
    // Larger than a slab: made now, after every write before it.
    JET_RETURN_IF_ERROR(Drain());
    return file_->WriteAt(offset, data, n);
  }
  if (open_.bytes.size() + kRecordHeader + n > kSlabBytes) JET_RETURN_IF_ERROR(Hand());
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!failed_.ok()) return failed_;
  }
  const size_t at = open_.bytes.size();
  open_.bytes.resize(at + kRecordHeader + n);
  PutU64(open_.bytes.data() + at, offset);
  PutU64(open_.bytes.data() + at + 8, n);
  std::memcpy(open_.bytes.data() + at + kRecordHeader, data, n);
  return Status::Ok();
}

Status WriteBehindFile::Drain() {
  JET_RETURN_IF_ERROR(Hand());
  std::unique_lock<std::mutex> lock(mu_);
  free_.wait(lock, [this] { return queue_.empty() && !busy_; });
  return failed_;
}

Status WriteBehindFile::ReadAt(uint64_t offset, void* out, size_t n) {
  JET_RETURN_IF_ERROR(Drain());
  return file_->ReadAt(offset, out, n);
}

Status WriteBehindFile::Sync() {
  JET_RETURN_IF_ERROR(Drain());
  return file_->Sync();
}

Status WriteBehindFile::Close() {
  Status s = Drain();
  Status closed = file_->Close();
  return s.ok() ? closed : s;
}

}  // namespace jet
