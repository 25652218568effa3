#include "jet/check/indexes.h"

#include <algorithm>
#include <utility>

// xxHash from its header alone: nothing to link.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include "jet/check/usage_maps.h"
#include "jet/format/index_key.h"
#include "jet/format/index_page.h"
#include "jet/format/row.h"
#include "jet/read/index_reader.h"
#include "jet/read/row_fetch.h"

namespace jet {

namespace {

constexpr size_t kMaxRowReportsPerObject = 20;  // then only counted

bool FirstColumnSimple(const TableDef& def, const PhysicalIndex& pi) {
  const ColumnDef* first =
      pi.columns.empty() ? nullptr : def.ColumnByNumber(pi.columns[0].column_number);
  return first != nullptr && IsSimpleKeyType(first->type());
}

}  // namespace

void RowKeySum::Add(RowPointer row, std::span<const uint8_t> key) {
  ++count;
  sum += XXH3_64bits_withSeed(key.data(), key.size(), row.ToU32());
}

void SimpleKeyOfRow(const TableDef& def, const PhysicalIndex& pi, const RowView& row,
                    std::vector<uint8_t>* key) {
  key->clear();
  for (const IndexColumn& ic : pi.columns) {
    const ColumnDef* col = def.ColumnByNumber(ic.column_number);
    if (col == nullptr || !IsSimpleKeyType(col->type())) break;
    Field f;
    if (!row.GetField(*col, &f).ok() || !AppendSimpleKey(col->type(), ic.ascending(), f, key).ok())
      break;
  }
}

bool KeyColumnsNull(const TableDef& def, const PhysicalIndex& pi, const RowView& row) {
  for (const IndexColumn& ic : pi.columns) {
    const ColumnDef* col = def.ColumnByNumber(ic.column_number);
    if (col == nullptr) continue;
    Field f;
    if (!row.GetField(*col, &f).ok() || !f.is_null) return false;
  }
  return true;
}

void SumRowKeys(const TableDef& def, RowPointer p, const RowView& row, TableRows* rows,
                std::vector<uint8_t>* scratch) {
  for (size_t i = 0; i < def.physical_indexes.size() && i < rows->keys.size(); ++i) {
    const PhysicalIndex& pi = def.physical_indexes[i];
    if (pi.ignore_nulls() && KeyColumnsNull(def, pi, row)) continue;
    SimpleKeyOfRow(def, pi, row, scratch);
    rows->keys[i].Add(p, *scratch);
  }
}

IndexCheck::IndexCheck(Pager* pager, Findings* findings, PageOwners* owners,
                       CheckObserver* observer)
    : pager_(pager),
      format_(pager->format()),
      findings_(findings),
      owners_(owners),
      observer_(observer) {
  seen_.Resize(owners->pages());
  keyed_.Resize(owners->pages());
  walked_.Resize(owners->pages());
  map_bits_.Resize(owners->pages());
}

void IndexCheck::Check(const TableDef& def, const std::string& table_name, size_t index,
                       const TableRows& rows) {
  const PhysicalIndex& pi = def.physical_indexes[index];
  const std::string name = def.IndexName(table_name, index);
  object_ = findings_->NewObject("index " + name);
  row_reports_ = 0;
  bad_rows_ = 0;
  ReadUsageMap(pi);
  const bool complete = CheckEntries(def, index, name, rows);
  if (complete) CheckEveryRowHasAnEntry(def, pi, rows);
  if (row_reports_ > kMaxRowReportsPerObject) {
    findings_->Damage(object_, 0, std::to_string(bad_rows_) + " entries or rows wrong in all");
  }
  CompareTreeWithUsageMap();
}

void IndexCheck::RowDamage(uint32_t page, std::string message) {
  ++bad_rows_;
  if (row_reports_++ < kMaxRowReportsPerObject)
    findings_->Damage(object_, page, std::move(message));
}

void IndexCheck::ReadUsageMap(const PhysicalIndex& pi) {
  map_bits_.Clear();
  uint64_t past_end = 0;
  owners_->ClaimMapRow(pi.usage_map, object_, "index usage map");
  Status s =
      ReadMapBits(pager_, owners_, pi.usage_map, object_, "index usage map", &map_bits_, &past_end);
  if (!s.ok())
    findings_->Damage(object_, pi.usage_map.page, "usage map unreadable: " + s.message());
}

bool IndexCheck::CheckEntries(const TableDef& def, size_t index, const std::string& name,
                              const TableRows& rows) {
  const PhysicalIndex& pi = def.physical_indexes[index];
  walked_.Clear();
  IndexWalker walker = WalkIndex(pager_, def.page, pi.root_page, name);
  walker.set_page_observer([&](const IndexPage& page) {
    owners_->Claim(page.number(), object_, "index page");
    walked_.Set(page.number());
  });
  // With the rows' keys summed, the entries' sum proves every key at once;
  // else each entry is checked against its row, fetched.
  const bool summed = rows.keys_summed && index < rows.keys.size();
  entry_keys_ = {};
  entry_keys_short_ = false;
  for (uint32_t n : rows.data_pages) seen_.ClearPage(n);
  bool complete = false;
  for (;;) {
    IndexEntry e;
    bool done = false;
    Status s = walker.Next(&e, &done);
    if (!s.ok()) {
      findings_->Damage(object_, 0, s.message());
      break;
    }
    if (done) {
      complete = true;
      break;
    }
    ++findings_->report().index_entries;
    const RowPointer p = e.row;
    if (p.page >= owners_->pages() || !rows.live.Get(p)) {
      RowDamage(0, "entry points to " + RowName(p) + ", not a live row of the table");
      continue;
    }
    if (seen_.Get(p)) {
      RowDamage(p.page, RowName(p) + " has more than one entry");
      continue;
    }
    seen_.Set(p);
    if (observer_) observer_->Entry(index, e.key, p);
    if (!summed) CheckEntryAgainstRow(def, pi, e);
    else if (!SumEntryKey(def, pi, e)) entry_keys_short_ = true;
  }
  if (summed && (entry_keys_short_ || !(entry_keys_ == rows.keys[index])))
    CheckKeysAgainstRows(def, index, name, rows);
  return complete;
}

bool IndexCheck::SumEntryKey(const TableDef& def, const PhysicalIndex& pi, const IndexEntry& e) {
  size_t n = 0;
  for (const IndexColumn& ic : pi.columns) {
    const ColumnDef* col = def.ColumnByNumber(ic.column_number);
    if (col == nullptr || !IsSimpleKeyType(col->type())) break;
    const size_t part = SimpleKeyLength(col->type(), ic.ascending(), e.key.subspan(n));
    if (part == 0) return false;
    n += part;
  }
  entry_keys_.Add(e.row, e.key.first(n));
  return true;
}

void IndexCheck::CheckKeysAgainstRows(const TableDef& def, size_t index, const std::string& name,
                                      const TableRows& rows) {
  const PhysicalIndex& pi = def.physical_indexes[index];
  IndexWalker walker = WalkIndex(pager_, def.page, pi.root_page, name);
  for (uint32_t n : rows.data_pages) keyed_.ClearPage(n);
  for (;;) {
    IndexEntry e;
    bool done = false;
    // The first walk reported where this one stops.
    if (!walker.Next(&e, &done).ok() || done) return;
    const RowPointer p = e.row;
    if (p.page >= owners_->pages() || !rows.live.Get(p) || keyed_.Get(p)) continue;
    keyed_.Set(p);
    CheckEntryAgainstRow(def, pi, e);
  }
}

void IndexCheck::CheckEntryAgainstRow(const TableDef& def, const PhysicalIndex& pi,
                                      const IndexEntry& e) {
  const RowPointer p = e.row;
  if (pi.ignore_nulls() && KeyIsNull(def, pi, p))
    RowDamage(p.page, RowName(p) + " has a null key but an entry in an index that ignores nulls");
  // Keys of simple types must encode the row's values.
  if (FirstColumnSimple(def, pi)) CheckSimpleKey(def, pi, e);
}

void IndexCheck::CheckSimpleKey(const TableDef& def, const PhysicalIndex& pi, const IndexEntry& e) {
  const RowPointer p = e.row;
  RowLocation loc;
  RowView row;
  if (!FetchRow(pager_, p, &loc).ok() || !row.Decode(format_, def, loc.data(), loc.size()).ok())
    return;  // reported with the rows
  SimpleKeyOfRow(def, pi, row, &key_);
  if (key_.size() > e.key.size() || !std::equal(key_.begin(), key_.end(), e.key.begin())) {
    RowDamage(p.page, "entry for " + RowName(p) + " does not hold the row's key");
  }
}

void IndexCheck::CheckEveryRowHasAnEntry(const TableDef& def, const PhysicalIndex& pi,
                                         const TableRows& rows) {
  for (uint32_t n : rows.data_pages) {
    rows.live.ForEachInPage(n, [&](RowPointer p) {
      if (seen_.Get(p)) return;
      if (pi.ignore_nulls() && KeyIsNull(def, pi, p)) return;
      RowDamage(p.page, "live " + RowName(p) + " has no entry");
    });
  }
}

void IndexCheck::CompareTreeWithUsageMap() {
  walked_.ForEach([&](uint64_t n) {
    if (!map_bits_.Get(n))
      findings_->Damage(object_, static_cast<uint32_t>(n),
                        "index page missing from the index's usage map");
  });
  map_bits_.ForEach([&](uint64_t n) {
    if (!walked_.Get(n))
      findings_->Slack(object_, static_cast<uint32_t>(n),
                       "marked in the index's usage map but not in its tree");
  });
}

// Whether every column of the index is null in the row (such rows have no
// entry in an index that ignores nulls). Unreadable rows count as not null:
// they are reported with the table's rows.
bool IndexCheck::KeyIsNull(const TableDef& def, const PhysicalIndex& index, RowPointer p) {
  RowLocation loc;
  RowView row;
  if (!FetchRow(pager_, p, &loc).ok() || !row.Decode(format_, def, loc.data(), loc.size()).ok())
    return false;
  return KeyColumnsNull(def, index, row);
}

}  // namespace jet
