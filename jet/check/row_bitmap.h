// A bit per row pointer of the file (256 per page), cleared and visited a
// page at a time: clearing it whole for every table would cost the file's
// size per table. The bits of a page take room only while one of them is
// set (a page's block, reused once the page is cleared): a table's rows
// fill the blocks of its own data pages, not a bit for every row number of
// the file.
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
  void Resize(uint32_t pages) {
    block_of_.assign(pages, kNone);
    blocks_.clear();
    free_.clear();
  }
  bool Get(RowPointer p) const {
    const uint32_t b = p.page < block_of_.size() ? block_of_[p.page] : kNone;
    return b != kNone && ((blocks_[b][p.row / 64] >> (p.row % 64)) & 1);
  }
  void Set(RowPointer p) {
    uint32_t& b = block_of_[p.page];
    if (b == kNone) {
      if (free_.empty()) {
        b = static_cast<uint32_t>(blocks_.size());
        blocks_.push_back({});
      } else {
        b = free_.back();
        free_.pop_back();
      }
    }
    blocks_[b][p.row / 64] |= uint64_t{1} << (p.row % 64);
  }
  void ClearPage(uint32_t page) {
    uint32_t& b = block_of_[page];
    if (b == kNone) return;
    blocks_[b] = {};
    free_.push_back(b);
    b = kNone;
  }
  // Calls fn(pointer) for every set bit of `page`, ascending.
  template <typename Fn>
  void ForEachInPage(uint32_t page, Fn fn) const {
    const uint32_t b = page < block_of_.size() ? block_of_[page] : kNone;
    if (b == kNone) return;
    for (size_t w = 0; w < kWords; ++w) {
      uint64_t bits = blocks_[b][w];
      while (bits) {
        const int i = std::countr_zero(bits);
        bits &= bits - 1;
        fn(RowPointer{page, static_cast<uint8_t>(w * 64 + static_cast<size_t>(i))});
      }
    }
  }

 private:
  static constexpr uint32_t kNone = 0xffffffffu;
  static constexpr size_t kWords = kRowNumbers / 64;
  using Block = std::array<uint64_t, kWords>;
  std::vector<uint32_t> block_of_;  // per page: its block, or kNone
  std::vector<Block> blocks_;
  std::vector<uint32_t> free_;  // blocks of cleared pages
};

}  // namespace jet
