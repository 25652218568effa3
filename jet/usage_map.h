// Usage maps: which pages an object owns (or has free space on). Stored as a
// row; the first byte says inline (start page + bitmap) or by reference
// (a list of usage-map pages, each a bitmap over a fixed range of pages).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "jet/format.h"
#include "jet/status.h"

namespace jet {

class Pager;

inline constexpr uint8_t kUsageMapInline = 0x00;
inline constexpr uint8_t kUsageMapReference = 0x01;
inline constexpr size_t kUsageMapPageBitmapOffset = 4;  // on a usage-map page

struct UsageMap {
  uint8_t kind = kUsageMapInline;
  uint32_t start_page = 0;            // inline: page of bit 0
  std::vector<uint8_t> bitmap;        // inline: the bits
  std::vector<uint32_t> map_pages;    // reference: usage-map pages (0 = none); entry i covers
                                      // pages from i * PagesPerMapPage()

  // Decodes the map row's bytes.
  static Status Decode(const uint8_t* row, size_t n, UsageMap* out);
  static uint32_t PagesPerMapPage(uint32_t page_size) { return (page_size - 4) * 8; }

  // Calls fn(page) for every page marked, in ascending order, reading the
  // usage-map pages of a reference map through the pager. Pages past the end
  // of the file are reported as kCorrupt.
  Status ForEachPage(Pager* pager, const std::function<Status(uint32_t)>& fn) const;
  Status Pages(Pager* pager, std::vector<uint32_t>* out) const;
};

// Reads the usage map stored at `where` (a row of a data page).
Status ReadUsageMap(Pager* pager, RowPointer where, UsageMap* out);

}  // namespace jet
