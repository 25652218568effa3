#include "jet/check/long_values.h"

#include <span>
#include <string>

#include "jet/check/page_slots.h"
#include "jet/check/usage_maps.h"
#include "jet/format/data_page.h"
#include "jet/format/long_value.h"
#include "jet/read/long_value_chain.h"

namespace jet {

namespace {

// What FetchValueRow says of a row outside the file (reported at the
// field's row) and of a page another object holds (reported by the owners).
constexpr const char* kOutsideFile = " is outside the file";
constexpr const char* kClaimedElsewhere = " is claimed by another object";

}  // namespace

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
  // A row the fetch cannot take is reported where it is met; the walk then
  // stops with an error that adds nothing. A row the walk itself refuses is
  // reported here.
  PageRef page;
  bool reported = false;
  auto fetch = [&](RowPointer p, std::span<const uint8_t>* bytes) {
    auto at = [&] { return where() + ": long-value " + RowName(p); };
    const std::string problem = FetchValueRow(p, &page, bytes);
    if (problem.empty()) return Status::Ok();
    if (problem != kClaimedElsewhere)
      findings_->Damage(object, problem == kOutsideFile ? row.page : p.page, at() + problem);
    reported = true;
    return Status::Corrupt(problem);
  };
  LongValueChain chain(ref, owners_->pages(), fetch);
  for (;;) {
    LongValuePiece piece;
    bool done = false;
    s = chain.Next(&piece, &done);
    if (!s.ok()) {
      if (!reported) findings_->Damage(object, piece.row.page, where() + ": " + s.message());
      return;
    }
    if (done) return;
  }
}

// A long-value row reached from a field: inside the file, reached once in
// the file, on a long-value page (claimed for the table's values the first
// time) and live. Returns what is wrong with it, as the end of a finding
// (empty: the row is sound and *bytes holds it).
std::string LongValueCheck::FetchValueRow(RowPointer p, PageRef* page,
                                          std::span<const uint8_t>* bytes) {
  if (p.page == 0 || p.page >= owners_->pages()) return kOutsideFile;
  if (rows_.Get(p)) return " is reached twice (a loop or a shared value)";
  rows_.Set(p);
  Status s = pager_->Get(p.page, page);
  if (!s.ok()) return ": " + s.message();
  DataPage dp;
  s = DataPage::Decode(format_, **page, &dp);
  if (!s.ok() || !dp.is_long_value()) return " is not on a long-value page";
  if (!pages_.Get(p.page)) {
    if (!owners_->Claim(p.page, lv_object_, "long-value page")) return kClaimedElsewhere;
    pages_.Set(p.page);
    CheckPageSlots(findings_, lv_object_, dp);
  }
  RowSlot slot;
  s = dp.Slot(p.row, &slot);
  if (!s.ok() || slot.flags() != 0) return s.ok() ? " is deleted or moved" : ": " + s.message();
  *bytes = {(*page)->data() + slot.start, slot.size()};
  return {};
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
