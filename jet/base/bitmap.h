// A bit per item (a page, a row pointer), sized once and cleared in place:
// memory bounded by the item count, no per-item allocation.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace jet {

class Bitmap {
 public:
  static constexpr uint64_t kWordBits = 64;

  // Room for `bits` bits, all clear.
  void Resize(uint64_t bits) { words_.assign(bits / kWordBits + 1, 0); }
  void Clear() { std::fill(words_.begin(), words_.end(), 0); }
  bool Get(uint64_t i) const { return (words_[i / kWordBits] >> (i % kWordBits)) & 1; }
  void Set(uint64_t i) { words_[i / kWordBits] |= uint64_t{1} << (i % kWordBits); }

  // Calls fn(i) for every set bit, ascending.
  template <typename Fn>
  void ForEach(Fn fn) const {
    ForEachInWords(0, words_.size(), fn);
  }

  // The same for the bits [first, first + count) where both are multiples of
  // kWordBits: a part cleared or visited without touching the rest.
  void ClearRange(uint64_t first, uint64_t count) {
    std::fill_n(words_.begin() + static_cast<ptrdiff_t>(first / kWordBits), count / kWordBits, 0);
  }
  template <typename Fn>
  void ForEachInRange(uint64_t first, uint64_t count, Fn fn) const {
    ForEachInWords(first / kWordBits, (first + count) / kWordBits, fn);
  }

 private:
  template <typename Fn>
  void ForEachInWords(size_t begin, size_t end, Fn fn) const {
    for (size_t w = begin; w < end; ++w) {
      uint64_t bits = words_[w];
      while (bits) {
        const int b = std::countr_zero(bits);
        bits &= bits - 1;
        fn(static_cast<uint64_t>(w) * kWordBits + static_cast<uint64_t>(b));
      }
    }
  }

  std::vector<uint64_t> words_;
};

}  // namespace jet
