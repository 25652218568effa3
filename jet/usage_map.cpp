#include "jet/usage_map.h"

#include <string>

#include "jet/coding.h"
#include "jet/data_page.h"
#include "jet/pager.h"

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

Status UsageMap::ForEachPage(Pager* pager, const std::function<Status(uint32_t)>& fn) const {
  const uint32_t count = pager->page_count();
  auto emit_bits = [&](const uint8_t* bits, size_t nbytes, uint64_t base) -> Status {
    for (size_t i = 0; i < nbytes; ++i) {
      uint8_t b = bits[i];
      if (!b) continue;
      for (int bit = 0; bit < 8; ++bit) {
        if (!(b & (1u << bit))) continue;
        uint64_t page = base + i * 8 + static_cast<uint64_t>(bit);
        if (page >= count)
          return Status::Corrupt("usage map marks page " + std::to_string(page) +
                                 " past the end of the file");
        JET_RETURN_IF_ERROR(fn(static_cast<uint32_t>(page)));
      }
    }
    return Status::Ok();
  };
  if (kind == kUsageMapInline) return emit_bits(bitmap.data(), bitmap.size(), start_page);
  const uint32_t per_page = PagesPerMapPage(pager->page_size());
  for (size_t i = 0; i < map_pages.size(); ++i) {
    if (map_pages[i] == 0) continue;
    PageRef page;
    JET_RETURN_IF_ERROR(pager->Get(map_pages[i], &page));
    if (page->data()[0] != static_cast<uint8_t>(PageType::kUsageMap))
      return Status::Corrupt("page " + std::to_string(map_pages[i]) + " is not a usage-map page");
    JET_RETURN_IF_ERROR(emit_bits(page->data() + kUsageMapPageBitmapOffset,
                                  page->size() - kUsageMapPageBitmapOffset,
                                  static_cast<uint64_t>(i) * per_page));
  }
  return Status::Ok();
}

Status UsageMap::Pages(Pager* pager, std::vector<uint32_t>* out) const {
  out->clear();
  return ForEachPage(pager, [out](uint32_t p) {
    out->push_back(p);
    return Status::Ok();
  });
}

Status ReadUsageMap(Pager* pager, RowPointer where, UsageMap* out) {
  PageRef page;
  JET_RETURN_IF_ERROR(pager->Get(where.page, &page));
  DataPage dp;
  JET_RETURN_IF_ERROR(DataPage::Decode(pager->format(), *page, &dp));
  RowSlot slot;
  JET_RETURN_IF_ERROR(dp.Slot(where.row, &slot));
  if (slot.deleted())
    return Status::Corrupt("usage map at page " + std::to_string(where.page) + " row " +
                           std::to_string(where.row) + " is deleted");
  return UsageMap::Decode(page->data() + slot.start, slot.size(), out);
}

}  // namespace jet
