#include "jet/check/long_values.h"

#include <string>

#include "jet/base/coding.h"
#include "jet/check/page_slots.h"
#include "jet/check/usage_maps.h"
#include "jet/format/data_page.h"
#include "jet/format/long_value.h"

namespace jet {

LongValueCheck::LongValueCheck(Pager* pager, Findings* findings, PageOwners* owners)
    : pager_(pager), format_(pager->format()), findings_(findings), owners_(owners) {
  rows_.Resize(owners->pages());
  pages_.Resize(owners->pages());
  map_bits_.Resize(owners->pages());
}

void LongValueCheck::BeginTable(uint32_t lv_object) {
  lv_object_ = lv_object;
  pages_.Clear();
}

void LongValueCheck::CheckField(uint32_t object, RowPointer row, const ColumnDef& col,
                                const Field& field) {
  const uint32_t file_pages = owners_->pages();
  LongValueRef ref;
  // Names built only for a finding: most fields have none.
  auto where = [&] { return RowName(row) + ", column \"" + col.name + "\""; };
  Status s = LongValueRef::Decode(field.data, field.size, &ref);
  if (!s.ok()) {
    findings_->Damage(object, row.page, where() + ": " + s.message());
    return;
  }
  ++findings_->report().long_values;
  if (ref.is_inline()) {
    if (ref.length() != field.size - kLongValueRefSize) {
      findings_->Damage(object, row.page,
                        where() + ": inline long value declares " + std::to_string(ref.length()) +
                            " bytes but holds " + std::to_string(field.size - kLongValueRefSize));
    }
    return;
  }
  uint64_t total = 0;
  RowPointer p = ref.pointer;
  const bool chain = ref.is_chain();
  for (;;) {
    auto at = [&] { return where() + ": long-value " + RowName(p); };
    if (p.page == 0 || p.page >= file_pages) {
      findings_->Damage(object, row.page, at() + " is outside the file");
      return;
    }
    if (rows_.Get(p)) {
      findings_->Damage(object, p.page, at() + " is reached twice (a loop or a shared value)");
      return;
    }
    rows_.Set(p);
    PageRef page;
    s = pager_->Get(p.page, &page);
    if (!s.ok()) {
      findings_->Damage(object, p.page, at() + ": " + s.message());
      return;
    }
    DataPage dp;
    s = DataPage::Decode(format_, *page, &dp);
    if (!s.ok() || !dp.is_long_value()) {
      findings_->Damage(object, p.page, at() + " is not on a long-value page");
      return;
    }
    if (!pages_.Get(p.page)) {
      if (!owners_->Claim(p.page, lv_object_, "long-value page")) return;
      pages_.Set(p.page);
      CheckPageSlots(findings_, lv_object_, dp);
    }
    RowSlot slot;
    s = dp.Slot(p.row, &slot);
    if (!s.ok() || slot.flags() != 0) {
      findings_->Damage(object, p.page, at() + (s.ok() ? " is deleted or moved" : ": " + s.message()));
      return;
    }
    const uint8_t* data = page->data() + slot.start;
    size_t size = slot.size();
    RowPointer next;
    if (chain) {
      if (size < 4) {
        findings_->Damage(object, p.page, at() + " is too short for a chain link");
        return;
      }
      next = RowPointer::FromU32(GetU32(data));
      size -= 4;
    }
    total += size;
    if (total > ref.length()) {
      findings_->Damage(object, p.page, where() + ": long value longer than its declared " +
                                            std::to_string(ref.length()) + " bytes");
      return;
    }
    if (!chain || next.page == 0) break;
    p = next;
  }
  if (total != ref.length()) {
    findings_->Damage(object, row.page, where() + ": long value holds " + std::to_string(total) +
                                            " bytes, declares " + std::to_string(ref.length()));
  }
}

void LongValueCheck::CheckMaps(const TableDef& def, uint32_t object) {
  bool any_maps = false;
  map_bits_.Clear();
  for (const ColumnDef& col : def.columns) {
    // A zero pointer: the column has no map of that kind.
    if (!col.has_long_value_maps) continue;
    if (col.long_value_owned_map.page != 0) {
      any_maps = true;
      uint64_t past_end = 0;
      owners_->ClaimMapRow(col.long_value_owned_map, object, "long-value map");
      Status s = ReadMapBits(pager_, owners_, col.long_value_owned_map, lv_object_,
                             "long-value map", &map_bits_, &past_end);
      if (!s.ok())
        findings_->Damage(object, col.long_value_owned_map.page,
                          "long-value map of \"" + col.name + "\" unreadable: " + s.message());
    }
    if (col.long_value_free_map.page != 0) {
      owners_->ClaimMapRow(col.long_value_free_map, object, "long-value free-space map");
    }
  }
  if (!any_maps) return;
  pages_.ForEach([&](uint64_t n) {
    if (!map_bits_.Get(n))
      findings_->Damage(lv_object_, static_cast<uint32_t>(n),
                        "long-value page missing from the column maps");
  });
  map_bits_.ForEach([&](uint64_t n) {
    if (!pages_.Get(n))
      findings_->Slack(lv_object_, static_cast<uint32_t>(n),
                       "marked in a long-value map but holds none of the table's values");
  });
}

}  // namespace jet
