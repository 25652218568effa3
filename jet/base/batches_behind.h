// Bytes gathered into batches that a thread of their own consumes, in the
// order they were handed over, while the caller goes on. The buffers are a
// fixed number, allocated once, so that the memory taken is fixed. The
// first failure the consumer returns is kept and returned by every later
// call; the batches after it are passed over.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "jet/base/status.h"

namespace jet {

class BatchesBehind {
 public:
  using Consume = std::function<Status(std::span<const uint8_t> batch)>;

  // `batches` buffers of `batch_bytes` each (at least two: one filled while
  // another is consumed); `what` names the work in a fault's message.
  BatchesBehind(const char* what, size_t batch_bytes, size_t batches, Consume consume);
  // Consumes what was handed over, then stops.
  ~BatchesBehind();
  BatchesBehind(const BatchesBehind&) = delete;
  BatchesBehind& operator=(const BatchesBehind&) = delete;

  size_t batch_bytes() const { return batch_bytes_; }
  // The batch being filled (room for batch_bytes() reserved).
  std::vector<uint8_t>& open() { return open_; }
  // Hands the open batch over when it holds anything, waiting for a buffer
  // to fill next; the first failure so far.
  Status Hand();
  // Hands over and waits until every batch is consumed; the first failure.
  Status Drain();
  // The first failure so far, without waiting.
  Status failure();

 private:
  void Run();

  const char* what_;
  const size_t batch_bytes_;
  Consume consume_;
  std::vector<uint8_t> open_;
  std::mutex mu_;
  std::condition_variable work_;             // a batch handed over, or stopping
  std::condition_variable free_;             // a batch consumed
  std::deque<std::vector<uint8_t>> queue_;   // handed over, oldest first
  std::vector<std::vector<uint8_t>> spare_;  // consumed, to fill again
  bool busy_ = false;                        // the thread is consuming a batch
  bool stop_ = false;
  Status failed_;
  std::thread thread_;  // last: started once the rest is in place
};

}  // namespace jet
