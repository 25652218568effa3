#include "jet/check/check.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "jet/base/coding.h"
#include "jet/format/data_page.h"
#include "jet/format/format.h"
#include "jet/format/index_key.h"
#include "jet/format/index_page.h"
#include "jet/format/long_value.h"
#include "jet/read/pager.h"
#include "jet/format/row.h"
#include "jet/format/table_def.h"
#include "jet/format/usage_map.h"
#include "jet/read/value.h"
#include "jet/read/table_def_reader.h"
#include "jet/read/row_fetch.h"
#include "jet/read/usage_map_reader.h"

namespace jet {

std::string CheckFinding::ToString() const {
  std::string s = object;
  if (page != 0) s += ", page " + std::to_string(page);
  s += ": " + message;
  return s;
}

namespace {

constexpr uint32_t kCatalogDefinitionPage = 2;
constexpr uint32_t kGlobalMapPage = 1;
constexpr int16_t kCatalogTypeTable = 1;
constexpr size_t kMaxRowReportsPerObject = 20;  // then only counted

// A bit per item, sized once; cleared in place.
class Bitmap {
 public:
  void Resize(uint64_t bits) { words_.assign(bits / 64 + 1, 0); }
  void Clear() { std::fill(words_.begin(), words_.end(), 0); }
  bool Get(uint64_t i) const { return (words_[i / 64] >> (i % 64)) & 1; }
  void Set(uint64_t i) { words_[i / 64] |= uint64_t{1} << (i % 64); }
  // Calls fn(i) for every set bit.
  template <typename Fn>
  void ForEach(Fn fn) const {
    for (size_t w = 0; w < words_.size(); ++w) {
      uint64_t bits = words_[w];
      while (bits) {
        int b = __builtin_ctzll(bits);
        bits &= bits - 1;
        fn(static_cast<uint64_t>(w) * 64 + static_cast<uint64_t>(b));
      }
    }
  }
  // The 256 row bits of one page are four whole words.
  void ClearPage(uint32_t page) {
    std::fill_n(words_.begin() + static_cast<ptrdiff_t>(page) * 4, 4, 0);
  }
  template <typename Fn>
  void ForEachInPage(uint32_t page, Fn fn) const {
    for (size_t w = size_t{page} * 4; w < size_t{page} * 4 + 4; ++w) {
      uint64_t bits = words_[w];
      while (bits) {
        int b = __builtin_ctzll(bits);
        bits &= bits - 1;
        fn(static_cast<uint64_t>(w) * 64 + static_cast<uint64_t>(b));
      }
    }
  }

 private:
  std::vector<uint64_t> words_;
};

uint64_t RowKey(RowPointer p) { return static_cast<uint64_t>(p.page) * 256 + p.row; }
RowPointer FromRowKey(uint64_t k) {
  return {static_cast<uint32_t>(k / 256), static_cast<uint8_t>(k % 256)};
}

std::string RowName(RowPointer p) {
  return "row " + std::to_string(p.page) + "/" + std::to_string(p.row);
}

// Offset of the flags byte in a physical index definition. Jet 4 has four
// bytes of residue after the root page, so its flags sit at 46, not 42.
constexpr size_t kJet3PhysicalIndexFlags = 38;
constexpr size_t kJet4PhysicalIndexFlags = 46;

uint8_t PhysicalIndexFlags(const Format& format, const TableDef& def, size_t index) {
  const size_t at = def.layout.physical_offset + index * format.physical_index_size +
                    (format.IsJet4() ? kJet4PhysicalIndexFlags : kJet3PhysicalIndexFlags);
  return at < def.bytes.size() ? def.bytes[at] : 0;
}

bool IgnoresNulls(const Format& format, const TableDef& def, size_t index) {
  return PhysicalIndexFlags(format, def, index) & kIndexFlagIgnoreNulls;
}

struct TableToCheck {
  uint32_t page = 0;
  std::string name;
};

class Checker {
 public:
  Checker(Pager* pager, const CheckOptions& options, CheckReport* report)
      : pager_(pager),
        format_(pager->format()),
        options_(options),
        report_(report),
        pages_(pager->page_count()) {}

  Status Run();

 private:
  // --- findings ---
  void Add(CheckFinding::Kind kind, uint32_t object, uint32_t page, std::string message) {
    if (kind == CheckFinding::Kind::kDamage) {
      ++report_->damage;
    } else {
      ++report_->slack;
      if (!options_.keep_slack) return;
    }
    if (report_->findings.size() >= options_.max_findings) return;
    report_->findings.push_back({kind, objects_[object], page, std::move(message)});
  }
  void Damage(uint32_t object, uint32_t page, std::string message) {
    Add(CheckFinding::Kind::kDamage, object, page, std::move(message));
  }
  void Slack(uint32_t object, uint32_t page, std::string message) {
    Add(CheckFinding::Kind::kSlack, object, page, std::move(message));
  }

  // --- ownership ---
  uint32_t NewObject(std::string name) {
    objects_.push_back(std::move(name));
    return static_cast<uint32_t>(objects_.size() - 1);
  }
  // Records that `object` uses `page`; a page used by two objects is damage.
  bool Claim(uint32_t page, uint32_t object, const char* what) {
    if (page == 0 || page >= pages_) {
      Damage(object, 0, std::string(what) + " at page " + std::to_string(page) +
                            ", outside the file (" + std::to_string(pages_) + " pages)");
      return false;
    }
    uint32_t& owner = owner_[page];
    if (owner == 0 || owner == object) {
      owner = object;
      return true;
    }
    Damage(object, page, std::string(what) + " is already used by " + objects_[owner]);
    return false;
  }

  Status GetPage(uint32_t n, PageRef* out) { return pager_->Get(n, out); }

  // Marks in `bits` every page a usage map marks; usage-map pages of a
  // reference map are claimed for `object`. Bits past the end of the file are
  // counted in *past_end.
  Status ReadMap(RowPointer where, uint32_t object, const char* what, Bitmap* bits,
                 uint64_t* past_end);
  void ClaimMapRow(RowPointer where, uint32_t object, const char* what);

  void CheckPageSlots(uint32_t object, const DataPage& page);
  Status CheckTable(const TableToCheck& entry, bool catalog);
  void CheckRow(uint32_t object, const TableDef& def, RowPointer pointer, const uint8_t* data,
                size_t size, bool catalog);
  void CheckLongValue(uint32_t object, uint32_t lv_object, RowPointer row, const ColumnDef& col,
                      const Field& field);
  void CheckIndex(const TableDef& def, uint32_t table_object, size_t index);
  bool KeyIsNull(const TableDef& def, const PhysicalIndex& index, RowPointer row);
  void CheckGlobal();
  struct Relation {
    uint32_t object;
    uint32_t table_page;
  };
  std::vector<Relation> related_;

  Pager* pager_;
  const Format& format_;
  const CheckOptions& options_;
  CheckReport* report_;
  const uint32_t pages_;
  std::vector<std::string> objects_{"database"};
  std::vector<uint32_t> owner_;
  uint32_t usage_rows_object_ = 0;  // data pages holding usage-map rows (shared)

  // Per table, reused.
  Bitmap table_pages_;    // data pages of the table
  Bitmap live_;           // live row pointers
  Bitmap lookup_present_; // moved rows at their new place
  Bitmap lookup_reached_;
  Bitmap seen_;           // index entries' rows
  std::vector<uint32_t> data_pages_;  // of the table being checked
  Bitmap map_bits_;       // scratch for usage maps
  Bitmap walked_;
  Bitmap long_value_pages_;  // LVAL pages reached from this table's rows
  uint32_t lv_object_ = 0;
  const TableDef* def_ = nullptr;
  // Whole file.
  Bitmap long_value_rows_;  // long-value rows reached (each once)
  std::vector<TableToCheck> catalog_;
  std::unique_ptr<ValueDecoder> values_;
  std::vector<uint8_t> key_;
};

Status Checker::ReadMap(RowPointer where, uint32_t object, const char* what, Bitmap* bits,
                        uint64_t* past_end) {
  UsageMap map;
  JET_RETURN_IF_ERROR(ReadUsageMap(pager_, where, &map));
  auto mark = [&](const uint8_t* b, size_t n, uint64_t base) {
    for (size_t i = 0; i < n; ++i) {
      if (!b[i]) continue;
      for (int k = 0; k < 8; ++k) {
        if (!(b[i] >> k & 1)) continue;
        uint64_t page = base + i * 8 + static_cast<uint64_t>(k);
        if (page >= pages_) {
          ++*past_end;
        } else {
          bits->Set(page);
        }
      }
    }
  };
  if (map.kind == kUsageMapInline) {
    mark(map.bitmap.data(), map.bitmap.size(), map.start_page);
    return Status::Ok();
  }
  const uint64_t per_page = UsageMap::PagesPerMapPage(format_.page_size);
  for (size_t i = 0; i < map.map_pages.size(); ++i) {
    const uint32_t n = map.map_pages[i];
    if (n == 0) continue;
    if (!Claim(n, object, what)) continue;
    PageRef page;
    JET_RETURN_IF_ERROR(GetPage(n, &page));
    if (page->data()[0] != static_cast<uint8_t>(PageType::kUsageMap)) {
      return Status::Corrupt("page " + std::to_string(n) + " is not a usage-map page");
    }
    mark(page->data() + kUsageMapPageBitmapOffset, page->size() - kUsageMapPageBitmapOffset,
         i * per_page);
  }
  return Status::Ok();
}

// The page holding a usage-map row is shared by the maps of several objects.
void Checker::ClaimMapRow(RowPointer where, uint32_t object, const char* what) {
  if (where.page == 0 || where.page >= pages_) {
    Damage(object, 0, std::string(what) + " points to page " + std::to_string(where.page) +
                          ", outside the file");
    return;
  }
  uint32_t& owner = owner_[where.page];
  if (owner == 0 || owner == usage_rows_object_) {
    owner = usage_rows_object_;
    return;
  }
  Damage(object, where.page, std::string(what) + " lies on a page used by " + objects_[owner]);
}

// Row slots: every row that is not deleted lies after the slot table and
// inside the page, and no two overlap.
void Checker::CheckPageSlots(uint32_t object, const DataPage& page) {
  std::vector<std::pair<uint16_t, uint16_t>> ranges;
  ranges.reserve(page.row_count());
  const size_t table_end = page.slots_end();
  for (uint16_t i = 0; i < page.row_count(); ++i) {
    uint16_t raw = GetU16(page.bytes() + format_.data_row_offsets + 2u * i);
    RowSlot slot;
    slot.raw = raw;
    if (slot.deleted()) continue;
    Status s = page.Slot(i, &slot);
    if (!s.ok()) {
      Damage(object, page.number(), s.message());
      continue;
    }
    if (slot.start < table_end) {
      Damage(object, page.number(), "row " + std::to_string(i) + " starts inside the slot table");
      continue;
    }
    ranges.emplace_back(slot.start, slot.end);
  }
  std::sort(ranges.begin(), ranges.end());
  for (size_t i = 1; i < ranges.size(); ++i) {
    if (ranges[i].first < ranges[i - 1].second) {
      Damage(object, page.number(),
             "rows at offsets " + std::to_string(ranges[i - 1].first) + " and " +
                 std::to_string(ranges[i].first) + " overlap");
    }
  }
}

void Checker::CheckLongValue(uint32_t object, uint32_t lv_object, RowPointer row,
                             const ColumnDef& col, const Field& field) {
  LongValueRef ref;
  const std::string where = RowName(row) + ", column \"" + col.name + "\"";
  Status s = LongValueRef::Decode(field.data, field.size, &ref);
  if (!s.ok()) {
    Damage(object, row.page, where + ": " + s.message());
    return;
  }
  ++report_->long_values;
  if (ref.is_inline()) {
    if (ref.length() != field.size - kLongValueRefSize) {
      Damage(object, row.page, where + ": inline long value declares " +
                                   std::to_string(ref.length()) + " bytes but holds " +
                                   std::to_string(field.size - kLongValueRefSize));
    }
    return;
  }
  uint64_t total = 0;
  RowPointer p = ref.pointer;
  const bool chain = ref.is_chain();
  for (;;) {
    const std::string at = where + ": long-value " + RowName(p);
    if (p.page == 0 || p.page >= pages_) {
      Damage(object, row.page, at + " is outside the file");
      return;
    }
    if (long_value_rows_.Get(RowKey(p))) {
      Damage(object, p.page, at + " is reached twice (a loop or a shared value)");
      return;
    }
    long_value_rows_.Set(RowKey(p));
    PageRef page;
    s = GetPage(p.page, &page);
    if (!s.ok()) {
      Damage(object, p.page, at + ": " + s.message());
      return;
    }
    DataPage dp;
    s = DataPage::Decode(format_, *page, &dp);
    if (!s.ok() || !dp.is_long_value()) {
      Damage(object, p.page, at + " is not on a long-value page");
      return;
    }
    if (!long_value_pages_.Get(p.page)) {
      if (!Claim(p.page, lv_object, "long-value page")) return;
      long_value_pages_.Set(p.page);
      CheckPageSlots(lv_object, dp);
    }
    RowSlot slot;
    s = dp.Slot(p.row, &slot);
    if (!s.ok() || slot.flags() != 0) {
      Damage(object, p.page, at + (s.ok() ? " is deleted or moved" : ": " + s.message()));
      return;
    }
    const uint8_t* data = page->data() + slot.start;
    size_t size = slot.size();
    RowPointer next;
    if (chain) {
      if (size < 4) {
        Damage(object, p.page, at + " is too short for a chain link");
        return;
      }
      next = RowPointer::FromU32(GetU32(data));
      size -= 4;
    }
    total += size;
    if (total > ref.length()) {
      Damage(object, p.page, where + ": long value longer than its declared " +
                                 std::to_string(ref.length()) + " bytes");
      return;
    }
    if (!chain || next.page == 0) break;
    p = next;
  }
  if (total != ref.length()) {
    Damage(object, row.page, where + ": long value holds " + std::to_string(total) +
                                 " bytes, declares " + std::to_string(ref.length()));
  }
}

void Checker::CheckRow(uint32_t object, const TableDef& def, RowPointer pointer,
                       const uint8_t* data, size_t size, bool catalog) {
  RowView row;
  Status s = row.Decode(format_, def, data, size);
  if (!s.ok()) {
    Damage(object, pointer.page, RowName(pointer) + ": " + s.message());
    return;
  }
  ++report_->rows;
  for (const ColumnDef& col : def.columns) {
    if (!col.is_long_value()) continue;
    Field f;
    s = row.GetField(col, &f);
    if (!s.ok()) {
      Damage(object, pointer.page, RowName(pointer) + ": " + s.message());
      continue;
    }
    if (!f.is_null) CheckLongValue(object, lv_object_, pointer, col, f);
  }
  if (catalog) {
    const ColumnDef* id = def.FindColumn("Id");
    const ColumnDef* name = def.FindColumn("Name");
    const ColumnDef* type = def.FindColumn("Type");
    if (!id || !name || !type) return;
    Field fid, fname, ftype;
    Value vid, vname, vtype;
    if (!row.GetField(*id, &fid).ok() || !row.GetField(*name, &fname).ok() ||
        !row.GetField(*type, &ftype).ok())
      return;
    if (!values_->Decode(*id, fid, &vid).ok() || !values_->Decode(*name, fname, &vname).ok() ||
        !values_->Decode(*type, ftype, &vtype).ok())
      return;
    if (vtype.kind != Value::Kind::kInteger || (vtype.integer & 0x7fff) != kCatalogTypeTable ||
        vid.kind != Value::Kind::kInteger)
      return;
    catalog_.push_back({static_cast<uint32_t>(vid.integer & 0x00ffffff), vname.bytes});
  }
}

Status Checker::CheckTable(const TableToCheck& entry, bool catalog) {
  const uint32_t object = NewObject("table " + entry.name);
  TableDef def;
  Status s = ReadTableDef(pager_, entry.page, &def);
  if (!s.ok()) {
    if (catalog) return Status::Corrupt("catalog unreadable: " + s.message());
    Damage(object, entry.page, "definition unreadable: " + s.message());
    return Status::Ok();
  }
  ++report_->tables;
  def_ = &def;
  for (uint32_t p : def.pages) Claim(p, object, "definition page");
  lv_object_ = NewObject("table " + entry.name + " long values");

  // Pages the table's map says it owns must be its data pages.
  table_pages_.Clear();
  map_bits_.Clear();
  uint64_t past_end = 0;
  ClaimMapRow(def.owned_map, object, "owned-pages map");
  s = ReadMap(def.owned_map, object, "owned-pages map", &map_bits_, &past_end);
  if (!s.ok()) {
    if (catalog) return Status::Corrupt("catalog unreadable: " + s.message());
    Damage(object, def.owned_map.page, "owned-pages map unreadable: " + s.message());
  }
  if (past_end) Slack(object, 0, "owned-pages map marks " + std::to_string(past_end) +
                                     " pages past the end of the file");
  // Row bitmaps are cleared page by page: a whole clear per table would
  // cost the file's size for every table.
  for (uint32_t n : data_pages_) {
    live_.ClearPage(n);
    lookup_present_.ClearPage(n);
    lookup_reached_.ClearPage(n);
    seen_.ClearPage(n);
  }
  data_pages_.clear();
  map_bits_.ForEach([&](uint64_t n) {
    const uint32_t page = static_cast<uint32_t>(n);
    PageRef ref;
    if (!GetPage(page, &ref).ok()) return;
    const uint8_t* d = ref->data();
    if (d[0] == static_cast<uint8_t>(PageType::kData) &&
        GetU32(d + format_.data_owner) == def.page) {
      if (Claim(page, object, "data page")) {
        table_pages_.Set(page);
        data_pages_.push_back(page);
      }
    } else {
      Slack(object, page, "marked in the owned-pages map but not a data page of the table (type " +
                              std::to_string(d[0]) + ")");
    }
  });

  // Rows.
  long_value_pages_.Clear();
  uint64_t live_rows = 0;
  for (uint32_t n : data_pages_) {
    PageRef ref;
    JET_RETURN_IF_ERROR(GetPage(n, &ref));
    DataPage dp;
    s = DataPage::Decode(format_, *ref, &dp);
    if (!s.ok()) {
      Damage(object, n, s.message());
      continue;
    }
    CheckPageSlots(object, dp);
    for (uint16_t i = 0; i < dp.row_count(); ++i) {
      RowSlot slot;
      if (!dp.Slot(i, &slot).ok() || slot.deleted()) continue;  // reported above
      const RowPointer here{n, static_cast<uint8_t>(i)};
      if (i > 255) {
        Damage(object, n, "more than 256 rows on a page");
        break;
      }
      if (slot.lookup()) {
        lookup_present_.Set(RowKey(here));
        continue;
      }
      ++live_rows;
      live_.Set(RowKey(here));
      if (!slot.moved()) {
        CheckRow(object, def, here, ref->data() + slot.start, slot.size(), catalog);
        continue;
      }
      if (slot.size() < 4) {
        Damage(object, n, RowName(here) + ": moved-row pointer too short");
        continue;
      }
      const RowPointer to = RowPointer::FromU32(GetU32(ref->data() + slot.start));
      if (to.page >= pages_ || !table_pages_.Get(to.page)) {
        Damage(object, n, RowName(here) + " moved to " + RowName(to) +
                              ", not a data page of the table");
        continue;
      }
      PageRef target;
      JET_RETURN_IF_ERROR(GetPage(to.page, &target));
      DataPage tp;
      RowSlot ts;
      if (!DataPage::Decode(format_, *target, &tp).ok() || !tp.Slot(to.row, &ts).ok() ||
          !ts.lookup()) {
        Damage(object, n, RowName(here) + " moved to " + RowName(to) +
                              ", which is not a moved row");
        continue;
      }
      if (lookup_reached_.Get(RowKey(to))) {
        Damage(object, to.page, RowName(to) + " is the new place of two rows");
        continue;
      }
      lookup_reached_.Set(RowKey(to));
      CheckRow(object, def, here, target->data() + ts.start, ts.size(), catalog);
    }
  }
  for (uint32_t n : data_pages_) {
    lookup_present_.ForEachInPage(n, [&](uint64_t k) {
      if (!lookup_reached_.Get(k)) {
        RowPointer p = FromRowKey(k);
        Slack(object, p.page, RowName(p) + ": moved row that no pointer reaches");
      }
    });
  }
  if (live_rows != def.row_count) {
    // The platform keeps this count loosely (system tables lag behind).
    Slack(object, entry.page, "definition counts " + std::to_string(def.row_count) +
                                  " rows, the data pages hold " + std::to_string(live_rows));
  }

  // Pages with free space must be pages of the table.
  map_bits_.Clear();
  past_end = 0;
  ClaimMapRow(def.free_map, object, "free-space map");
  s = ReadMap(def.free_map, object, "free-space map", &map_bits_, &past_end);
  if (!s.ok()) {
    Damage(object, def.free_map.page, "free-space map unreadable: " + s.message());
  } else {
    map_bits_.ForEach([&](uint64_t n) {
      if (!table_pages_.Get(n))
        Slack(object, static_cast<uint32_t>(n), "free-space map marks a page the table does not own");
    });
  }

  // Long-value columns' maps against the pages their values use.
  bool any_lv_maps = false;
  map_bits_.Clear();
  for (const ColumnDef& col : def.columns) {
    // A zero pointer: the column has no map of that kind.
    if (!col.has_long_value_maps) continue;
    if (col.long_value_owned_map.page != 0) {
      any_lv_maps = true;
      past_end = 0;
      ClaimMapRow(col.long_value_owned_map, object, "long-value map");
      s = ReadMap(col.long_value_owned_map, lv_object_, "long-value map", &map_bits_, &past_end);
      if (!s.ok())
        Damage(object, col.long_value_owned_map.page,
               "long-value map of \"" + col.name + "\" unreadable: " + s.message());
    }
    if (col.long_value_free_map.page != 0) {
      ClaimMapRow(col.long_value_free_map, object, "long-value free-space map");
    }
  }
  if (any_lv_maps) {
    long_value_pages_.ForEach([&](uint64_t n) {
      if (!map_bits_.Get(n))
        Damage(lv_object_, static_cast<uint32_t>(n), "long-value page missing from the column maps");
    });
    map_bits_.ForEach([&](uint64_t n) {
      if (!long_value_pages_.Get(n))
        Slack(lv_object_, static_cast<uint32_t>(n),
              "marked in a long-value map but holds none of the table's values");
    });
  }

  for (size_t i = 0; i < def.physical_indexes.size(); ++i) CheckIndex(def, object, i);
  for (const LogicalIndex& li : def.logical_indexes) {
    if (li.physical_index >= def.physical_indexes.size()) {
      Damage(object, entry.page, "index \"" + li.name + "\" names physical index " +
                                     std::to_string(li.physical_index) + " of " +
                                     std::to_string(def.physical_indexes.size()));
    }
    // Relationships name the other table by its definition page.
    if (li.foreign() && li.rel_table_page != 0) related_.push_back({object, li.rel_table_page});
  }
  def_ = nullptr;
  return Status::Ok();
}

void Checker::CheckIndex(const TableDef& def, uint32_t table_object, size_t index) {
  const PhysicalIndex& pi = def.physical_indexes[index];
  std::string name = objects_[table_object].substr(6);  // without "table "
  std::string logical;
  for (const LogicalIndex& li : def.logical_indexes) {
    if (li.physical_index == index) {
      logical = li.name;
      break;
    }
  }
  name += "." + (logical.empty() ? "#" + std::to_string(index) : logical);
  const uint32_t object = NewObject("index " + name);

  map_bits_.Clear();
  uint64_t past_end = 0;
  ClaimMapRow(pi.usage_map, object, "index usage map");
  Status s = ReadMap(pi.usage_map, object, "index usage map", &map_bits_, &past_end);
  if (!s.ok()) Damage(object, pi.usage_map.page, "usage map unreadable: " + s.message());

  walked_.Clear();
  IndexWalker walker(
      format_,
      [this](uint32_t n, std::vector<uint8_t>* out) {
        PageRef ref;
        JET_RETURN_IF_ERROR(pager_->Get(n, &ref));
        out->assign(ref->bytes.begin(), ref->bytes.end());
        return Status::Ok();
      },
      pages_, def.page, pi.root_page, name);
  walker.set_page_observer([&](const IndexPage& page) {
    Claim(page.number(), object, "index page");
    walked_.Set(page.number());
  });

  const ColumnDef* first =
      pi.columns.empty() ? nullptr : def.ColumnByNumber(pi.columns[0].column_number);
  const bool simple_key = first != nullptr && IsSimpleKeyType(first->type());
  const bool ignores_nulls = IgnoresNulls(format_, def, index);
  for (uint32_t n : data_pages_) seen_.ClearPage(n);
  size_t row_reports = 0;
  uint64_t bad_rows = 0;
  auto row_damage = [&](uint32_t page, std::string message) {
    ++bad_rows;
    if (row_reports++ < kMaxRowReportsPerObject) Damage(object, page, std::move(message));
  };
  bool complete = false;
  for (;;) {
    IndexEntry e;
    bool done = false;
    s = walker.Next(&e, &done);
    if (!s.ok()) {
      Damage(object, 0, s.message());
      break;
    }
    if (done) {
      complete = true;
      break;
    }
    ++report_->index_entries;
    const RowPointer p = e.row;
    const uint64_t k = RowKey(p);
    if (p.page >= pages_ || !live_.Get(k)) {
      row_damage(0, "entry points to " + RowName(p) + ", not a live row of the table");
      continue;
    }
    if (seen_.Get(k)) {
      row_damage(p.page, RowName(p) + " has more than one entry");
      continue;
    }
    seen_.Set(k);
    if (ignores_nulls && KeyIsNull(def, pi, p)) {
      row_damage(p.page, RowName(p) + " has a null key but an entry in an index that ignores nulls");
    }
    // Keys of simple types must encode the row's values.
    if (!simple_key) continue;
    RowLocation loc;
    RowView row;
    if (!FetchRow(pager_, p, &loc).ok() || !row.Decode(format_, def, loc.data(), loc.size()).ok())
      continue;  // reported with the rows
    key_.clear();
    for (const IndexColumn& ic : pi.columns) {
      const ColumnDef* col = def.ColumnByNumber(ic.column_number);
      if (col == nullptr || !IsSimpleKeyType(col->type())) break;
      Field f;
      if (!row.GetField(*col, &f).ok() ||
          !AppendSimpleKey(col->type(), ic.ascending(), f, &key_).ok())
        break;
    }
    if (key_.size() > e.key.size() ||
        !std::equal(key_.begin(), key_.end(), e.key.begin())) {
      row_damage(p.page, "entry for " + RowName(p) + " does not hold the row's key");
    }
  }
  if (complete) {
    for (uint32_t n : data_pages_) {
      live_.ForEachInPage(n, [&](uint64_t k) {
        if (seen_.Get(k)) return;
        if (ignores_nulls && KeyIsNull(def, pi, FromRowKey(k))) return;
        RowPointer p = FromRowKey(k);
        row_damage(p.page, "live " + RowName(p) + " has no entry");
      });
    }
  }
  if (row_reports > kMaxRowReportsPerObject) {
    Damage(object, 0, std::to_string(bad_rows) + " entries or rows wrong in all");
  }
  walked_.ForEach([&](uint64_t n) {
    if (!map_bits_.Get(n))
      Damage(object, static_cast<uint32_t>(n), "index page missing from the index's usage map");
  });
  map_bits_.ForEach([&](uint64_t n) {
    if (!walked_.Get(n))
      Slack(object, static_cast<uint32_t>(n), "marked in the index's usage map but not in its tree");
  });
  (void)past_end;
}

// Whether every column of the index is null in the row (such rows have no
// entry in an index that ignores nulls). Unreadable rows count as not null:
// they are reported with the table's rows.
bool Checker::KeyIsNull(const TableDef& def, const PhysicalIndex& index, RowPointer p) {
  RowLocation loc;
  RowView row;
  if (!FetchRow(pager_, p, &loc).ok() || !row.Decode(format_, def, loc.data(), loc.size()).ok())
    return false;
  for (const IndexColumn& ic : index.columns) {
    const ColumnDef* col = def.ColumnByNumber(ic.column_number);
    if (col == nullptr) continue;
    Field f;
    if (!row.GetField(*col, &f).ok() || !f.is_null) return false;
  }
  return true;
}

void Checker::CheckGlobal() {
  const uint32_t object = NewObject("global usage map");
  Claim(kGlobalMapPage, object, "global usage map page");
  Bitmap free_pages;
  free_pages.Resize(pages_);
  uint64_t past_end = 0;
  Status s = ReadMap({kGlobalMapPage, 0}, object, "global usage map", &free_pages, &past_end);
  if (!s.ok()) {
    Damage(object, kGlobalMapPage, "unreadable: " + s.message());
    return;
  }
  uint64_t unmarked = 0;
  for (uint32_t n = 1; n < pages_; ++n) {
    const bool owned = owner_[n] != 0;
    const bool marked_free = free_pages.Get(n);
    if (owned && marked_free) {
      Damage(object, n, "marks as free a page used by " + objects_[owner_[n]]);
    } else if (!owned && !marked_free) {
      ++unmarked;
      PageRef ref;
      uint8_t type = 0;
      if (GetPage(n, &ref).ok()) type = ref->data()[0];
      Slack(object, n, "page (type " + std::to_string(type) +
                           ") is used by no object but not marked free");
    }
  }
  if (past_end) {
    Slack(object, 0, "marks " + std::to_string(past_end) + " pages past the end of the file as free");
  }
}

Status Checker::Run() {
  report_->pages = pages_;
  if (pages_ < 3) return Status::NotJet("file too short for a database (" +
                                        std::to_string(pages_) + " pages)");
  owner_.assign(pages_, 0);
  owner_[0] = NewObject("header");
  usage_rows_object_ = NewObject("usage-map rows");
  const uint64_t rows = uint64_t{pages_} * 256;
  table_pages_.Resize(pages_);
  map_bits_.Resize(pages_);
  walked_.Resize(pages_);
  long_value_pages_.Resize(pages_);
  live_.Resize(rows);
  lookup_present_.Resize(rows);
  lookup_reached_.Resize(rows);
  seen_.Resize(rows);
  long_value_rows_.Resize(rows);
  values_ = std::make_unique<ValueDecoder>(pager_, pager_->header().code_page);

  JET_RETURN_IF_ERROR(CheckTable({kCatalogDefinitionPage, "MSysObjects"}, /*catalog=*/true));
  std::vector<TableToCheck> tables = std::move(catalog_);
  Bitmap listed;
  listed.Resize(pages_);
  listed.Set(kCatalogDefinitionPage);
  for (const TableToCheck& t : tables) {
    if (t.page == kCatalogDefinitionPage) continue;
    if (t.page >= pages_ || t.page < 3) {
      Damage(0, 0, "catalog lists table \"" + t.name + "\" at page " + std::to_string(t.page) +
                       ", outside the file");
      continue;
    }
    if (listed.Get(t.page)) {
      Damage(0, t.page, "catalog lists table \"" + t.name + "\" at a page already listed");
      continue;
    }
    listed.Set(t.page);
    JET_RETURN_IF_ERROR(CheckTable(t, false));
  }
  for (const Relation& r : related_) {
    if (r.table_page >= pages_ || !listed.Get(r.table_page)) {
      Damage(r.object, 0, "relationship names table page " + std::to_string(r.table_page) +
                              ", which the catalog does not list");
    }
  }
  CheckGlobal();
  return Status::Ok();
}

}  // namespace

Status CheckDatabase(ReadableFile* file, const CheckOptions& options, CheckReport* report) {
  *report = CheckReport();
  std::unique_ptr<Pager> pager;
  JET_RETURN_IF_ERROR(Pager::Open(file, &pager));
  if (pager->header().has_password) {
    return Status::PasswordProtected(
        "the database has a password; it cannot be checked without it");
  }
  Checker checker(pager.get(), options, report);
  return checker.Run();
}

Status CheckDatabase(Env* env, const std::filesystem::path& path, const CheckOptions& options,
                     CheckReport* report) {
  std::unique_ptr<ReadableFile> file;
  JET_RETURN_IF_ERROR(env->OpenForRead(path, &file));
  return CheckDatabase(file.get(), options, report);
}

}  // namespace jet
