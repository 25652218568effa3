#include "jet/read/usage_map_reader.h"

#include <string>

#include "jet/base/coding.h"
#include "jet/format/data_page.h"
#include "jet/read/pager.h"

namespace jet {

Status ForEachMappedPage(Pager* pager, const UsageMap& map,
                         const std::function<Status(uint32_t)>& fn,
                         const MappedPageOptions& options) {
  const uint32_t count = pager->page_count();
  auto emit_bits = [&](const uint8_t* bits, size_t nbytes, uint64_t base) -> Status {
    for (size_t i = 0; i < nbytes; ++i) {
      uint8_t b = bits[i];
      if (!b) continue;
      for (int bit = 0; bit < 8; ++bit) {
        if (!(b & (1u << bit))) continue;
        uint64_t page = base + i * 8 + static_cast<uint64_t>(bit);
        if (page >= count && options.past_end) {
          ++*options.past_end;
          continue;
        }
        if (page >= count)
          return Status::Corrupt("usage map marks page " + std::to_string(page) +
                                 " past the end of the file");
        JET_RETURN_IF_ERROR(fn(static_cast<uint32_t>(page)));
      }
    }
    return Status::Ok();
  };
  if (map.kind == kUsageMapInline)
    return emit_bits(map.bitmap.data(), map.bitmap.size(), map.start_page);
  const uint32_t per_page = UsageMap::PagesPerMapPage(pager->page_size());
  for (size_t i = 0; i < map.map_pages.size(); ++i) {
    if (!IsUsageMapPagePointer(map.map_pages[i])) continue;
    if (options.map_page && !options.map_page(map.map_pages[i])) continue;
    PageRef page;
    JET_RETURN_IF_ERROR(pager->Get(map.map_pages[i], &page));
    if (page->data()[0] != static_cast<uint8_t>(PageType::kUsageMap))
      return Status::Corrupt("page " + std::to_string(map.map_pages[i]) +
                             " is not a usage-map page");
    JET_RETURN_IF_ERROR(emit_bits(page->data() + kUsageMapPageBitmapOffset,
                                  page->size() - kUsageMapPageBitmapOffset,
                                  static_cast<uint64_t>(i) * per_page));
  }
  return Status::Ok();
}

Status MappedPages(Pager* pager, const UsageMap& map, std::vector<uint32_t>* out) {
  out->clear();
  return ForEachMappedPage(pager, map, [out](uint32_t p) {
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
