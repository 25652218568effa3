#include "jet/check/usage_maps.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "jet/base/coding.h"
#include "jet/format/data_page.h"
#include "jet/format/usage_map.h"
#include "jet/read/usage_map_reader.h"

namespace jet {

namespace {

// The table object a data page's header names and the live rows the page
// holds (0 when none, or no table): such a page, in use by the global map
// but in no table's map, holds rows a reader that trusts the map never sees.
std::pair<uint32_t, uint64_t> TableWithLiveRowsOn(Pager* pager, PageOwners* owners,
                                                  const PageBuffer& page) {
  const Format& f = pager->format();
  DataPage data;
  if (!DataPage::Decode(f, page, &data).ok() || data.is_long_value()) return {0, 0};
  if (data.owner() == 0 || data.owner() >= owners->pages()) return {0, 0};
  PageRef definition;
  if (!pager->Get(data.owner(), &definition).ok() ||
      definition->data()[0] != static_cast<uint8_t>(PageType::kTableDef))
    return {0, 0};
  const uint64_t rows = data.LiveRows();
  return {rows == 0 ? 0 : owners->owner(data.owner()), rows};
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

void CheckGlobalMap(Pager* pager, Findings* findings, PageOwners* owners,
                    const OutsideRowsRule& vouched) {
  const uint32_t pages = owners->pages();
  const uint32_t object = findings->NewObject("global usage map");
  owners->Claim(kGlobalUsageMapPage, object, "global usage map page");
  Bitmap free_pages;
  free_pages.Resize(pages);
  uint64_t past_end = 0;
  Status s = ReadMapBits(pager, owners, {kGlobalUsageMapPage, 0}, object, "global usage map",
                         &free_pages, &past_end);
  if (!s.ok()) {
    findings->Damage(object, kGlobalUsageMapPage, "unreadable: " + s.message());
    return;
  }
  // Per table, its data pages in use that its map leaves out and their rows.
  std::map<uint32_t, std::pair<std::vector<uint32_t>, uint64_t>> outside;
  for (uint32_t n = 1; n < pages; ++n) {
    const uint32_t owner = owners->owner(n);
    const bool marked_free = free_pages.Get(n);
    if (owner != 0 && marked_free) {
      findings->Damage(object, n, "marks as free a page used by " + findings->name(owner));
    } else if (owner == 0 && !marked_free) {
      PageRef ref;
      uint8_t type = 0;
      if (pager->Get(n, &ref).ok()) type = ref->data()[0];
      const auto [table, rows] = type == static_cast<uint8_t>(PageType::kData)
                                     ? TableWithLiveRowsOn(pager, owners, *ref)
                                     : std::pair<uint32_t, uint64_t>{0, 0};
      if (table != 0) {
        outside[table].first.push_back(n);
        outside[table].second += rows;
        continue;
      }
      findings->Slack(
          object, n,
          "page (type " + std::to_string(type) + ") is used by no object but not marked free");
    }
  }
  // Such rows are the table's only when something vouches for them (the
  // table's row count); else they are an earlier version's, left behind.
  for (const auto& [table, found] : outside) {
    const bool live = vouched && vouched(table, found.second);
    for (uint32_t n : found.first) {
      if (live)
        findings->Damage(table, n,
                         "data page with live rows, in use by the global map, "
                         "missing from the table's map");
      else findings->Slack(table, n, "data page of stale rows outside the table's map");
    }
  }
  if (past_end) {
    findings->Slack(
        object, 0, "marks " + std::to_string(past_end) + " pages past the end of the file as free");
  }
}

}  // namespace jet
