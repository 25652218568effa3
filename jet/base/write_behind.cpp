#include "jet/base/write_behind.h"

#include <cstring>
#include <exception>
#include <string>
#include <utility>

namespace jet {

WriteBehindFile::WriteBehindFile(WritableFile* file, size_t queued_bytes)
    : file_(file), limit_(queued_bytes), thread_([this] { Run(); }) {}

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
    Write w = std::move(queue_.front());
    queue_.pop_front();
    const bool skip = !failed_.ok();
    busy_ = true;
    lock.unlock();
    Status s;
    if (!skip) {
      try {
        s = file_->WriteAt(w.offset, w.bytes.data(), w.bytes.size());
      } catch (const std::exception& e) {
        s = Status::Internal(std::string("writing the copy: ") + e.what());
      }
    }
    lock.lock();
    busy_ = false;
    if (!s.ok() && failed_.ok()) failed_ = std::move(s);
    queued_ -= w.bytes.size();
    // Buffers are kept for reuse within the same bound as the queue.
    if (spare_bytes_ + w.bytes.capacity() <= limit_) {
      spare_bytes_ += w.bytes.capacity();
      spare_.push_back(std::move(w.bytes));
    }
    room_.notify_all();
  }
}

Status WriteBehindFile::WriteAt(uint64_t offset, const void* data, size_t n) {
  std::unique_lock<std::mutex> lock(mu_);
  room_.wait(lock, [&] { return !failed_.ok() || queued_ == 0 || queued_ + n <= limit_; });
  if (!failed_.ok()) return failed_;
  Write w;
  w.offset = offset;
  if (!spare_.empty()) {
    w.bytes = std::move(spare_.back());
    spare_.pop_back();
    spare_bytes_ -= w.bytes.capacity();
  }
  w.bytes.resize(n);
  lock.unlock();
  std::memcpy(w.bytes.data(), data, n);
  lock.lock();
  queued_ += n;
  queue_.push_back(std::move(w));
  lock.unlock();
  work_.notify_one();
  return Status::Ok();
}

Status WriteBehindFile::Drain() {
  std::unique_lock<std::mutex> lock(mu_);
  room_.wait(lock, [this] { return queue_.empty() && !busy_; });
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
