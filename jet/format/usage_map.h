// Usage maps: which pages an object owns (or has free space on). Stored as a
// row; the first byte says inline (start page + bitmap) or by reference
// (a list of usage-map pages, each a bitmap over a fixed range of pages).
//
// Map row (the same in Jet 3 and Jet 4, little-endian; the platform writes
// rows of 133 bytes in Jet 3 and 69 in Jet 4, page 1's global map as long
// as its source had it):
//   inline:    0 kind 0x00, 1 page of bit 0 (4 bytes), 5 bitmap to the row's
//              end, bit k (byte k / 8, bit k % 8) for page start + k
//   reference: 0 kind 0x01, 1 usage-map page numbers, 4 bytes each (0: none);
//              entry i covers pages from i * PagesPerMapPage()
// Usage-map page:
//   0  type 0x05, 1 constant 0x01, 2 two bytes not read,
//   4  bitmap to the page's end: (page size - 4) * 8 pages
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "jet/base/status.h"
#include "jet/format/format.h"

namespace jet {

inline constexpr uint8_t kUsageMapInline = 0x00;
inline constexpr uint8_t kUsageMapReference = 0x01;
inline constexpr size_t kUsageMapPageBitmapOffset = 4;  // on a usage-map page
// Page 1 holds the global usage map (pages free in the file) in its row 0.
inline constexpr uint32_t kGlobalUsageMapPage = 1;

struct UsageMap {
  uint8_t kind = kUsageMapInline;
  uint32_t start_page = 0;          // inline: page of bit 0
  std::vector<uint8_t> bitmap;      // inline: the bits
  std::vector<uint32_t> map_pages;  // reference: usage-map pages (0 = none); entry i covers
                                    // pages from i * PagesPerMapPage()

  // Decodes the map row's bytes.
  static Status Decode(const uint8_t* row, size_t n, UsageMap* out);
  static uint32_t PagesPerMapPage(uint32_t page_size) {
    return (page_size - kUsageMapPageBitmapOffset) * 8;
  }
};

// Usage map row contents. Pages must be sorted and unique.
// Inline map (type 0): start page then one bit per page; returns false when
// the pages do not fit in a row of `row_size` bytes.
bool EncodeInlineUsageMap(std::span<const uint32_t> pages, size_t row_size,
                          std::vector<uint8_t>* row);
// How many usage-map pages a reference map (type 1) needs to cover pages up
// to `last_page`.
size_t UsageMapPagesNeeded(const Format& format, uint32_t last_page);
// Reference map row naming `map_pages` (0 where a range has no page).
void EncodeReferenceUsageMap(std::span<const uint32_t> map_pages, size_t row_size,
                             std::vector<uint8_t>* row);
// Usage-map page `ordinal` of a reference map over `pages`.
void EncodeUsageMapPage(const Format& format, std::span<const uint32_t> pages, size_t ordinal,
                        std::vector<uint8_t>* page);
// The global map: bit set where a page is free: `free_pages` (sorted) and
// every page from `page_count` on. Row size as the source had it.
void EncodeGlobalUsageMap(uint32_t page_count, std::span<const uint32_t> free_pages,
                          size_t row_size, std::vector<uint8_t>* row);

}  // namespace jet
