// A bit per row pointer of the file (256 per page), cleared and visited a
// page at a time: clearing it whole for every table would cost the file's
// size per table.
#pragma once

#include <cstdint>

#include "jet/base/bitmap.h"
#include "jet/format/data_page.h"
#include "jet/format/format.h"

namespace jet {

class RowBitmap {
 public:
  void Resize(uint32_t pages) { bits_.Resize(uint64_t{pages} * kRowNumbers); }
  bool Get(RowPointer p) const { return bits_.Get(Key(p)); }
  void Set(RowPointer p) { bits_.Set(Key(p)); }
  void ClearPage(uint32_t page) { bits_.ClearRange(uint64_t{page} * kRowNumbers, kRowNumbers); }
  // Calls fn(pointer) for every set bit of `page`, ascending.
  template <typename Fn>
  void ForEachInPage(uint32_t page, Fn fn) const {
    bits_.ForEachInRange(uint64_t{page} * kRowNumbers, kRowNumbers, [&](uint64_t k) {
      fn(RowPointer{static_cast<uint32_t>(k / kRowNumbers), static_cast<uint8_t>(k % kRowNumbers)});
    });
  }

 private:
  static uint64_t Key(RowPointer p) { return uint64_t{p.page} * kRowNumbers + p.row; }
  Bitmap bits_;
};

}  // namespace jet
