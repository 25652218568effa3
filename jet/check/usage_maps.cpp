#include "jet/check/usage_maps.h"

#include <string>

#include "jet/base/coding.h"
#include "jet/format/data_page.h"
#include "jet/format/usage_map.h"
#include "jet/read/usage_map_reader.h"

namespace jet {

namespace {

// The table object a data page's header names when the page holds a live
// row, else 0: such a page, in use by the global map but in no table's map,
// holds rows a reader that trusts the map never sees.
uint32_t TableWithLiveRowsOn(Pager* pager, PageOwners* owners, const PageBuffer& page) {
  const Format& f = pager->format();
  DataPage data;
  if (!DataPage::Decode(f, page, &data).ok() || data.is_long_value()) return 0;
  if (data.owner() == 0 || data.owner() >= owners->pages()) return 0;
  PageRef definition;
  if (!pager->Get(data.owner(), &definition).ok() ||
      definition->data()[0] != static_cast<uint8_t>(PageType::kTableDef))
    return 0;
  for (uint16_t i = 0; i < data.row_count(); ++i) {
    RowSlot slot;
    if (data.Slot(i, &slot).ok() && !slot.deleted() && !slot.lookup())
      return owners->owner(data.owner());
  }
  return 0;
}

}  // namespace

Status ReadMapBits(Pager* pager, PageOwners* owners, RowPointer where, uint32_t object,
                   const char* what, Bitmap* bits, uint64_t* past_end) {
  UsageMap map;
  JET_RETURN_IF_ERROR(ReadUsageMap(pager, where, &map));
  MappedPageOptions options;
  options.past_end = past_end;
  options.map_page = [&](uint32_t page) { return owners->Claim(page, object, what); };
  return ForEachMappedPage(
      pager, map,
      [bits](uint32_t page) {
        bits->Set(page);
        return Status::Ok();
      },
      options);
}

void CheckGlobalMap(Pager* pager, Findings* findings, PageOwners* owners) {
  const uint32_t pages = owners->pages();
  const uint32_t object = findings->NewObject("global usage map");
  owners->Claim(kGlobalUsageMapPage, object, "global usage map page");
  Bitmap free_pages;
  free_pages.Resize(pages);
  uint64_t past_end = 0;
  Status s = ReadMapBits(pager, owners, {kGlobalUsageMapPage, 0}, object, "global usage map", &free_pages,
                         &past_end);
  if (!s.ok()) {
    findings->Damage(object, kGlobalUsageMapPage, "unreadable: " + s.message());
    return;
  }
  for (uint32_t n = 1; n < pages; ++n) {
    const uint32_t owner = owners->owner(n);
    const bool marked_free = free_pages.Get(n);
    if (owner != 0 && marked_free) {
      findings->Damage(object, n, "marks as free a page used by " + findings->name(owner));
    } else if (owner == 0 && !marked_free) {
      PageRef ref;
      uint8_t type = 0;
      if (pager->Get(n, &ref).ok()) type = ref->data()[0];
      const uint32_t table = type == static_cast<uint8_t>(PageType::kData)
                                 ? TableWithLiveRowsOn(pager, owners, *ref)
                                 : 0;
      if (table != 0) {
        findings->Damage(table, n, "data page with live rows, in use by the global map, "
                                   "missing from the table's map");
        continue;
      }
      findings->Slack(object, n, "page (type " + std::to_string(type) +
                                     ") is used by no object but not marked free");
    }
  }
  if (past_end) {
    findings->Slack(object, 0, "marks " + std::to_string(past_end) +
                                   " pages past the end of the file as free");
  }
}

}  // namespace jet
