// Hands out the output's page numbers.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace jet {

// Page numbers in increasing order from `first`, skipping those marked in
// `reserved`: pages whose number is fixed before writing starts (the header,
// the global usage map, table definitions that keep their page).
class PageAllocator {
 public:
  explicit PageAllocator(uint32_t first, std::vector<bool> reserved = {})
      : reserved_(std::move(reserved)), next_(first) {}

  uint32_t Next() {
    next_ = Skip(next_);
    return next_++;
  }
  // The page the next call of Next() returns.
  uint32_t Peek() const { return Skip(next_); }
  // One past the last page handed out (`first` before any).
  uint32_t end() const { return next_; }

 private:
  uint32_t Skip(uint32_t n) const {
    while (n < reserved_.size() && reserved_[n]) ++n;
    return n;
  }

  std::vector<bool> reserved_;
  uint32_t next_;
};

}  // namespace jet
