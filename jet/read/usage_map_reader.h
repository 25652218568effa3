// Reading usage maps through the pager: the map row, and the pages a map
// marks (a reference map's bitmaps live on usage-map pages of their own).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "jet/base/status.h"
#include "jet/format/usage_map.h"

namespace jet {

class Pager;

// Whether an entry of a reference map's page list names a usage-map page.
// The platform leaves 0 or a negative number (as a signed 32-bit value,
// e.g. 0xffffff80) in the slots of ranges that have no map page; both mean
// "no page here", never damage.
inline bool IsUsageMapPagePointer(uint32_t entry) { return static_cast<int32_t>(entry) > 0; }

// How ForEachMappedPage meets what a sound map does not hold; by default
// it fails. The checker counts and claims instead.
struct MappedPageOptions {
  // Bits for pages past the end of the file are counted here instead of
  // being kCorrupt.
  uint64_t* past_end = nullptr;
  // Called with each usage-map page of a reference map before it is read;
  // false passes over that page's bits.
  std::function<bool(uint32_t page)> map_page;
};

// Calls fn(page) for every page the map marks, in ascending order. Pages
// past the end of the file are kCorrupt (unless counted, see above).
Status ForEachMappedPage(Pager* pager, const UsageMap& map,
                         const std::function<Status(uint32_t)>& fn,
                         const MappedPageOptions& options = {});
Status MappedPages(Pager* pager, const UsageMap& map, std::vector<uint32_t>* out);

// Reads the usage map stored at `where` (a row of a data page).
Status ReadUsageMap(Pager* pager, RowPointer where, UsageMap* out);

}  // namespace jet
