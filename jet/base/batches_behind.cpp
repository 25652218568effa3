#include "jet/base/batches_behind.h"

#include <exception>
#include <string>
#include <utility>

namespace jet {

BatchesBehind::BatchesBehind(const char* what, size_t batch_bytes, size_t batches, Consume consume)
    : what_(what), batch_bytes_(batch_bytes), consume_(std::move(consume)) {
  open_.reserve(batch_bytes_);
  for (size_t i = 1; i < batches || i < 2; ++i) {
    spare_.emplace_back();
    spare_.back().reserve(batch_bytes_);
  }
  thread_ = std::thread([this] { Run(); });
}

BatchesBehind::~BatchesBehind() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  work_.notify_all();
  thread_.join();
}

void BatchesBehind::Run() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    work_.wait(lock, [this] { return stop_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping with nothing left
    std::vector<uint8_t> batch = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    const bool skip = !failed_.ok();
    lock.unlock();
    Status s;
    if (!skip) {
      try {
        s = consume_(batch);
      } catch (const std::exception& e) {
        s = Status::Internal(std::string(what_) + ": " + e.what());
      }
    }
    batch.clear();
    lock.lock();
    busy_ = false;
    if (!s.ok() && failed_.ok()) failed_ = std::move(s);
    spare_.push_back(std::move(batch));
    free_.notify_all();
  }
}

Status BatchesBehind::Hand() {
  std::unique_lock<std::mutex> lock(mu_);
  if (open_.empty()) return failed_;
  queue_.push_back(std::move(open_));
  work_.notify_one();
  free_.wait(lock, [this] { return !spare_.empty(); });
  open_ = std::move(spare_.back());
  spare_.pop_back();
  return failed_;
}

Status BatchesBehind::failure() {
  std::lock_guard<std::mutex> lock(mu_);
  return failed_;
}

Status BatchesBehind::Drain() {
  JET_RETURN_IF_ERROR(Hand());
  std::unique_lock<std::mutex> lock(mu_);
  free_.wait(lock, [this] { return queue_.empty() && !busy_; });
  return failed_;
}

}  // namespace jet
