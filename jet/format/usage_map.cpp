#include "jet/format/usage_map.h"

#include <algorithm>
#include <string>

#include "jet/base/coding.h"

namespace jet {

Status UsageMap::Decode(const uint8_t* row, size_t n, UsageMap* out) {
  if (n < 1) return Status::Corrupt("empty usage map row");
  UsageMap m;
  m.kind = row[0];
  if (m.kind == kUsageMapInline) {
    if (n < 5) return Status::Corrupt("inline usage map shorter than its header");
    m.start_page = GetU32(row + 1);
    m.bitmap.assign(row + 5, row + n);
  } else if (m.kind == kUsageMapReference) {
    for (size_t off = 1; off + 4 <= n; off += 4) m.map_pages.push_back(GetU32(row + off));
  } else {
    return Status::Corrupt("usage map of unknown kind " + std::to_string(m.kind));
  }
  *out = std::move(m);
  return Status::Ok();
}

// Encoding

namespace {
constexpr size_t kMapHeader = 5;  // type byte + start page
}  // namespace

bool EncodeInlineUsageMap(std::span<const uint32_t> pages, size_t row_size,
                          std::vector<uint8_t>* row) {
  row->assign(row_size, 0);
  if (row_size < kMapHeader) return false;
  const size_t bits = (row_size - kMapHeader) * 8;
  uint32_t start = pages.empty() ? 0 : pages.front() & ~7u;
  if (!pages.empty() && pages.back() - start >= bits) return false;
  (*row)[0] = 0;
  PutU32(&(*row)[1], start);
  for (uint32_t p : pages) {
    uint32_t bit = p - start;
    (*row)[kMapHeader + bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
  }
  return true;
}

size_t UsageMapPagesNeeded(const Format& format, uint32_t last_page) {
  return last_page / UsageMap::PagesPerMapPage(format.page_size) + 1;
}

void EncodeReferenceUsageMap(std::span<const uint32_t> map_pages, size_t row_size,
                             std::vector<uint8_t>* row) {
  row->assign(row_size, 0);
  (*row)[0] = 1;
  for (size_t i = 0; i < map_pages.size() && 1 + 4 * (i + 1) <= row_size; ++i)
    PutU32(&(*row)[1 + 4 * i], map_pages[i]);
}

void EncodeUsageMapPage(const Format& format, std::span<const uint32_t> pages, size_t ordinal,
                        std::vector<uint8_t>* page) {
  page->assign(format.page_size, 0);
  (*page)[0] = static_cast<uint8_t>(PageType::kUsageMap);
  (*page)[1] = 0x01;
  const uint64_t per = UsageMap::PagesPerMapPage(format.page_size);
  const uint64_t first = per * ordinal;
  auto it = std::lower_bound(pages.begin(), pages.end(), static_cast<uint32_t>(first));
  for (; it != pages.end() && *it < first + per; ++it) {
    uint64_t bit = *it - first;
    (*page)[kUsageMapPageBitmapOffset + bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
  }
}

void EncodeGlobalUsageMap(uint32_t page_count, std::span<const uint32_t> free_pages,
                          size_t row_size, std::vector<uint8_t>* row) {
  row->assign(row_size, 0);
  const uint32_t bits = static_cast<uint32_t>((row_size - kMapHeader) * 8);
  // The window ends past the last page so that the first free pages show.
  uint32_t start = page_count < bits ? 0 : (page_count / 256 - 1) * 256;
  PutU32(&(*row)[1], start);
  for (uint32_t b = 0; b < bits; ++b) {
    if (start + b >= page_count) (*row)[kMapHeader + b / 8] |= static_cast<uint8_t>(1u << (b % 8));
  }
  for (uint32_t p : free_pages) {
    if (p < start || p - start >= bits) continue;
    (*row)[kMapHeader + (p - start) / 8] |= static_cast<uint8_t>(1u << ((p - start) % 8));
  }
}

}  // namespace jet
