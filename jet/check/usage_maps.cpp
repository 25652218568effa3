#include "jet/check/usage_maps.h"

#include <string>

#include "jet/format/usage_map.h"
#include "jet/read/usage_map_reader.h"

namespace jet {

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
