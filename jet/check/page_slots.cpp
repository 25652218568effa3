#include "jet/check/page_slots.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace jet {

void CheckPageSlots(Findings* findings, uint32_t object, const DataPage& page) {
  std::vector<std::pair<uint16_t, uint16_t>> ranges;
  ranges.reserve(page.row_count());
  const size_t table_end = page.slots_end();
  for (uint16_t i = 0; i < page.row_count(); ++i) {
    RowSlot slot;
    Status s = page.Slot(i, &slot);
    if (!s.ok()) {
      findings->Damage(object, page.number(), s.message());
      continue;
    }
    if (slot.deleted()) continue;
    if (slot.start < table_end) {
      findings->Damage(object, page.number(),
                       "row " + std::to_string(i) + " starts inside the slot table");
      continue;
    }
    ranges.emplace_back(slot.start, slot.end);
  }
  std::sort(ranges.begin(), ranges.end());
  for (size_t i = 1; i < ranges.size(); ++i) {
    if (ranges[i].first < ranges[i - 1].second) {
      findings->Damage(object, page.number(),
                       "rows at offsets " + std::to_string(ranges[i - 1].first) + " and " +
                           std::to_string(ranges[i].first) + " overlap");
    }
  }
}

}  // namespace jet
