// A bit per row pointer of the file (256 per page), cleared and visited a
// page at a time: clearing it whole for every table would cost the file's
// size per table. The bits of a page take room only while one of them is
// set (a page's block, reused once the page is cleared): a table's rows
// fill the blocks of its own data pages, not a bit for every row number of
// the file; a page whose rows are numbered below 64 (most long-value pages)
// takes a word, not a block of all 256.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <vector>

#include "jet/base/bitmap.h"
#include "jet/format/data_page.h"
#include "jet/format/format.h"

namespace jet {

class RowBitmap {
 public:
  // The pages' blocks are listed from the first bit set: a bitmap no row
  // reaches (moved rows' in most tables) takes no room for the file's pages.
  void Resize(uint32_t pages) {
    pages_ = pages;
    block_of_.clear();
    small_.clear();
    large_.clear();
    free_small_.clear();
    free_large_.clear();
  }
  uint32_t pages() const { return pages_; }
  bool Get(RowPointer p) const {
    const uint32_t b = p.page < block_of_.size() ? block_of_[p.page] : kNone;
    if (b == kNone) return false;
    if (b & kLarge) return (large_[b & ~kLarge][p.row / 64] >> (p.row % 64)) & 1;
    return p.row < 64 && ((small_[b] >> p.row) & 1);
  }
  void Set(RowPointer p) {
    if (block_of_.empty()) block_of_.assign(pages_, kNone);
    uint32_t& b = block_of_[p.page];
    if (b == kNone) {
      b = p.row < 64 ? TakeSmall() : TakeLarge();
    } else if (!(b & kLarge) && p.row >= 64) {
      const uint64_t first = small_[b];
      GiveBack(b);
      b = TakeLarge();
      large_[b & ~kLarge][0] = first;
    }
    if (b & kLarge) large_[b & ~kLarge][p.row / 64] |= uint64_t{1} << (p.row % 64);
    else small_[b] |= uint64_t{1} << p.row;
  }
  void ClearPage(uint32_t page) {
    if (page >= block_of_.size()) return;
    uint32_t& b = block_of_[page];
    if (b == kNone) return;
    GiveBack(b);
    b = kNone;
  }
  // Calls fn(pointer) for every set bit of `page`, ascending.
  template <typename Fn>
  void ForEachInPage(uint32_t page, Fn fn) const {
    const uint32_t b = page < block_of_.size() ? block_of_[page] : kNone;
    if (b == kNone) return;
    const uint64_t* words = b & kLarge ? large_[b & ~kLarge].data() : &small_[b];
    const size_t n = b & kLarge ? kWords : 1;
    for (size_t w = 0; w < n; ++w) {
      uint64_t bits = words[w];
      while (bits) {
        const int i = std::countr_zero(bits);
        bits &= bits - 1;
        fn(RowPointer{page, static_cast<uint8_t>(w * 64 + static_cast<size_t>(i))});
      }
    }
  }

 private:
  static constexpr uint32_t kNone = 0xffffffffu;
  static constexpr uint32_t kLarge = 0x80000000u;  // a block of every row number
  static constexpr size_t kWords = kRowNumbers / 64;
  using Block = std::array<uint64_t, kWords>;

  uint32_t TakeSmall() {
    if (free_small_.empty()) {
      small_.push_back(0);
      return static_cast<uint32_t>(small_.size() - 1);
    }
    const uint32_t b = free_small_.back();
    free_small_.pop_back();
    return b;
  }
  uint32_t TakeLarge() {
    if (free_large_.empty()) {
      large_.push_back({});
      return static_cast<uint32_t>(large_.size() - 1) | kLarge;
    }
    const uint32_t b = free_large_.back();
    free_large_.pop_back();
    return b | kLarge;
  }
  void GiveBack(uint32_t b) {
    if (b & kLarge) {
      large_[b & ~kLarge] = {};
      free_large_.push_back(b & ~kLarge);
    } else {
      small_[b] = 0;
      free_small_.push_back(b);
    }
  }

  uint32_t pages_ = 0;
  std::vector<uint32_t> block_of_;  // per page: its block, or kNone (empty: none yet)
  std::vector<uint64_t> small_;     // rows 0-63 of a page: most pages hold no more
  std::vector<Block> large_;
  std::vector<uint32_t> free_small_;  // blocks of cleared pages
  std::vector<uint32_t> free_large_;
};

}  // namespace jet
