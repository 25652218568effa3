#include "jet/check/tables.h"

#include <string>
#include <utility>

#include "jet/base/text.h"
#include "jet/check/page_slots.h"
#include "jet/check/usage_maps.h"
#include "jet/format/data_page.h"
#include "jet/format/row.h"
#include "jet/read/table_def_reader.h"

namespace jet {

TableCheck::TableCheck(Pager* pager, Findings* findings, PageOwners* owners,
                       LongValueCheck* long_values, CheckObserver* observer)
    : pager_(pager),
      format_(pager->format()),
      findings_(findings),
      owners_(owners),
      long_values_(long_values),
      observer_(observer) {
  const uint32_t pages = owners->pages();
  rows_.live.Resize(pages);
  table_pages_.Resize(pages);
  moved_present_.Resize(pages);
  moved_reached_.Resize(pages);
  map_bits_.Resize(pages);
}

Status TableCheck::Check(const TableToCheck& entry, bool catalog, TableDef* def_out,
                         uint32_t* object_out, bool* readable) {
  const uint32_t object = findings_->NewObject("table " + entry.name);
  *object_out = object;
  *readable = false;
  TableDef& def = *def_out;
  Status s = ReadTableDef(pager_, entry.page, &def);
  if (!s.ok()) {
    if (catalog) return s.WithContext("catalog unreadable");
    findings_->Damage(object, entry.page, "definition unreadable: " + s.message());
    return Status::Ok();
  }
  *readable = true;
  if (observer_) observer_->BeginTable(pager_, def);
  ++findings_->report().tables;
  for (uint32_t p : def.pages) owners_->Claim(p, object, "definition page");
  long_values_->BeginTable(findings_->NewObject("table " + entry.name + " long values"));

  // The pages the table's map says it owns.
  table_pages_.Clear();
  map_bits_.Clear();
  uint64_t past_end = 0;
  owners_->ClaimOwnedMapRow(def.owned_map, object);
  s = ReadMapBits(pager_, owners_, def.owned_map, object, "owned-pages map", &map_bits_, &past_end);
  if (!s.ok()) {
    if (catalog) return s.WithContext("catalog unreadable");
    findings_->Damage(object, def.owned_map.page, "owned-pages map unreadable: " + s.message());
  }
  const bool map_past_end = past_end != 0;
  if (past_end)
    findings_->Slack(
        object, 0,
        "owned-pages map marks " + std::to_string(past_end) + " pages past the end of the file");

  uint64_t live_rows = 0;
  JET_RETURN_IF_ERROR(CheckRows(def, object, catalog, &live_rows));
  for (uint32_t n : rows_.data_pages) {
    moved_present_.ForEachInPage(n, [&](RowPointer p) {
      if (!moved_reached_.Get(p))
        findings_->Slack(object, p.page, RowName(p) + ": moved row that no pointer reaches");
    });
  }
  // Identical rows may fill identical pages; more rows than the count says
  // make a twin a copy written over a page (system tables' counts run loose).
  if (live_rows > def.row_count && !entry.system)
    for (const auto& [page, original] : page_twins_)
      findings_->Damage(object, page,
                        "holds the same bytes as data page " + std::to_string(original) +
                            ": one was written over the other, whose own rows are lost");
  counted_[object] = {def.row_count, live_rows, !def.physical_indexes.empty()};
  CheckAutonumber(object, def);
  if (map_past_end && live_rows < def.row_count) {
    // Pages cut off the file took rows with them. System tables' counts run
    // high in healthy files, but no healthy map marks pages past the end:
    // rows short of the count are not taken for slack there.
    findings_->Damage(object, entry.page,
                      "definition counts " + std::to_string(def.row_count) +
                          " rows, the data pages hold " + std::to_string(live_rows) +
                          " and the map marks pages past the end of the file");
  } else if (live_rows != def.row_count) {
    // The platform keeps this count loosely (system tables lag behind).
    findings_->Slack(object, entry.page,
                     "definition counts " + std::to_string(def.row_count) +
                         " rows, the data pages hold " + std::to_string(live_rows));
  }

  CheckFreeSpaceMap(def, object);
  return Status::Ok();
}

// Pages with free space must be pages of the table.
void TableCheck::CheckFreeSpaceMap(const TableDef& def, uint32_t object) {
  map_bits_.Clear();
  uint64_t past_end = 0;
  owners_->ClaimMapRow(def.free_map, object, "free-space map");
  Status s =
      ReadMapBits(pager_, owners_, def.free_map, object, "free-space map", &map_bits_, &past_end);
  if (!s.ok()) {
    findings_->Damage(object, def.free_map.page, "free-space map unreadable: " + s.message());
    return;
  }
  map_bits_.ForEach([&](uint64_t n) {
    if (!table_pages_.Get(n))
      findings_->Slack(object, static_cast<uint32_t>(n),
                       "free-space map marks a page the table does not own");
  });
}

// The rows, read by the one walk with the foreign-page rule kReport: a page
// the map marks that is not a data page of the table is slack; a page or
// row the walk cannot read is damage, and the walk goes on past it.
Status TableCheck::CheckRows(const TableDef& def, uint32_t object, bool catalog,
                             uint64_t* live_rows) {
  StartRows(def, catalog);
  std::vector<uint32_t> marked;
  map_bits_.ForEach([&](uint64_t n) { marked.push_back(static_cast<uint32_t>(n)); });
  // Each page read once: told from other objects' pages as the walk
  // reaches it (a moved row may claim its new place's page ahead).
  LiveRowWalk walk(pager_, &def, ForeignPage::kReport, WalkObserverFor(object, live_rows));
  JET_RETURN_IF_ERROR(walk.InitWalkingOnce(std::move(marked)));
  return walk.ForEach([&](const LiveRow& row) {
    ++*live_rows;
    rows_.live.Set(row.pointer);
    if (!(row.physical == row.pointer) && !CheckNewPlace(object, row)) {
      rows_.keys_summed = false;
      return Status::Ok();
    }
    if (observer_) observer_->Row(row.pointer, row.data, row.size);
    CheckRow(object, def, row, catalog);
    return Status::Ok();
  });
}

void TableCheck::StartRows(const TableDef& def, bool catalog) {
  // Row bitmaps are cleared page by page: a whole clear per table would
  // cost the file's size for every table.
  for (uint32_t n : rows_.data_pages) {
    rows_.live.ClearPage(n);
    moved_present_.ClearPage(n);
    moved_reached_.ClearPage(n);
  }
  rows_.data_pages.clear();
  rows_.keys.assign(def.physical_indexes.size(), {});
  rows_.keys_summed = true;
  page_copies_.Clear();
  page_twins_.clear();
  if (catalog) catalog_rows_ok_ = catalog_rows_.Init(pager_, &def).ok();
  row_check_.emplace(pager_, def);
  largest_autonumber_ = 0;
}

WalkObserver TableCheck::WalkObserverFor(uint32_t object, uint64_t* live_rows) {
  WalkObserver observer;
  observer.foreign_page = [this, object](uint32_t page, uint8_t type) {
    const std::string what =
        "marked in the owned-pages map but not a data page of the table (type " +
        std::to_string(type) + ")";
    // Maps keep marking pages a table gave up; a definition or index page
    // among them is damage of the map. A blank page is no page given up (a
    // page keeps its last contents): whatever rows it held are lost.
    // (Type 0 is the header's alone: on any other page it is a blank one.)
    if (type == static_cast<uint8_t>(PageType::kHeader))
      findings_->Damage(object, page,
                        "marked in the owned-pages map but blank: rows it held are lost");
    else if (type == static_cast<uint8_t>(PageType::kTableDef) ||
             type == static_cast<uint8_t>(PageType::kIndexIntermediate) ||
             type == static_cast<uint8_t>(PageType::kIndexLeaf))
      findings_->Damage(object, page, what);
    else findings_->Slack(object, page, what);
  };
  observer.table_page = [this, object](uint32_t page) {
    if (!table_pages_.Get(page)) {  // else claimed ahead for a moved row
      if (!owners_->Claim(page, object, "data page")) return false;
      table_pages_.Set(page);
    }
    rows_.data_pages.push_back(page);
    return true;
  };
  observer.page = [this, object](const DataPage& page) {
    CheckPageSlots(findings_, object, page);
    if (const uint32_t original = page_copies_.CopyOf(pager_, page))
      page_twins_.emplace_back(page.number(), original);
    for (uint16_t i = 0; i < page.row_count() && i < kRowNumbers; ++i) {
      RowSlot slot;
      if (page.Slot(i, &slot).ok() && slot.lookup())
        moved_present_.Set({page.number(), static_cast<uint8_t>(i)});
    }
  };
  observer.fault = [this, object, live_rows](const WalkFault& fault) -> Status {
    switch (fault.kind) {
      case WalkFault::Kind::kPageUnreadable:
        findings_->Damage(object, fault.row.page, fault.status.message());
        return Status::Ok();
      case WalkFault::Kind::kSlotUnreadable: return Status::Ok();  // CheckPageSlots reports it
      case WalkFault::Kind::kTooManyRows:
        findings_->Damage(object, fault.row.page, "more than 256 rows on a page");
        return Status::Ok();
      default: return MovedRowFault(object, fault, live_rows);
    }
  };
  return observer;
}

// A moved row's new place on a page the walk has yet to reach, a data page
// of the table (the walk has read it) that its map marks: claimed for the
// table now, as the walk would when it gets there.
void TableCheck::ClaimAhead(uint32_t object, RowPointer here, uint32_t page) {
  if (page <= here.page || page >= owners_->pages() || table_pages_.Get(page) ||
      !map_bits_.Get(page))
    return;
  if (owners_->Claim(page, object, "data page")) table_pages_.Set(page);
}

bool TableCheck::CheckNewPlace(uint32_t object, const LiveRow& row) {
  // The checker asks more of a new place than the walk: a page the
  // table's own map marks.
  ClaimAhead(object, row.pointer, row.physical.page);
  if (!table_pages_.Get(row.physical.page)) {
    findings_->Damage(object, row.pointer.page,
                      RowName(row.pointer) + " moved to " + RowName(row.physical) +
                          ", not a data page of the table");
    return false;
  }
  if (moved_reached_.Get(row.physical)) {
    findings_->Damage(object, row.physical.page,
                      RowName(row.physical) + " is the new place of two rows");
    return false;
  }
  moved_reached_.Set(row.physical);
  return true;
}

// A moved row the walk could not follow is still a live row (an index may
// name it); the finding names why.
Status TableCheck::MovedRowFault(uint32_t object, const WalkFault& fault, uint64_t* live_rows) {
  const RowPointer here = fault.row;
  ++*live_rows;
  rows_.live.Set(here);
  rows_.keys_summed = false;
  if (fault.kind == WalkFault::Kind::kMovedPointerShort) {
    findings_->Damage(object, here.page, RowName(here) + ": moved-row pointer too short");
    return Status::Ok();
  }
  const RowPointer to = fault.target;
  if (fault.kind == WalkFault::Kind::kMovedToNoNewPlace) ClaimAhead(object, here, to.page);
  if (to.page >= owners_->pages() || !table_pages_.Get(to.page)) {
    findings_->Damage(
        object, here.page,
        RowName(here) + " moved to " + RowName(to) + ", not a data page of the table");
  } else {
    findings_->Damage(object, here.page,
                      RowName(here) + " moved to " + RowName(to) + ", which is not a moved row");
  }
  return Status::Ok();
}

void TableCheck::CheckRow(uint32_t object, const TableDef& def, const LiveRow& live, bool catalog) {
  const RowPointer pointer = live.pointer;
  RowView row;
  Status s = row_check_->Check(live.data, live.size, &row);
  if (!s.ok()) {
    findings_->Damage(object, pointer.page, RowName(pointer) + ": " + s.message());
    rows_.keys_summed = false;
    return;
  }
  ++findings_->report().rows;
  SumRowKeys(def, pointer, row, &rows_, &key_);
  NoteAutonumber(def, row, &largest_autonumber_);
  for (const ColumnDef& col : def.columns) {
    if (format_.IsJet4() && col.type() == ColumnType::kText) {
      // A byte the platform leaves after compressed text; readers leave it out.
      Field f;
      if (row.GetField(col, &f).ok() && !f.is_null && Jet4TextEndsInLoneByte(f.data, f.size))
        findings_->Slack(
            object, pointer.page,
            RowName(pointer) + ": text of column " + col.name + " ends in a lone byte");
    }
    if (!col.is_long_value()) continue;
    Field f;
    s = row.GetField(col, &f);
    if (!s.ok()) {
      findings_->Damage(object, pointer.page, RowName(pointer) + ": " + s.message());
      continue;
    }
    if (!f.is_null) long_values_->CheckField(object, pointer, col, f);
  }
  if (catalog && catalog_rows_ok_) {
    // Entries that do not read are no tables to check; the row's own damage
    // is reported above.
    CatalogEntry e;
    if (catalog_rows_.Read(row, pointer, &e).ok() && e.is_table())
      listed_.push_back({e.table_page(), e.name, e.is_system()});
  }
}

bool TableCheck::CountVouchesFor(uint32_t object, uint64_t rows_outside) const {
  auto it = counted_.find(object);
  if (it == counted_.end() || it->second.indexed) return false;
  const Counted& c = it->second;
  return c.live_rows < c.row_count && c.live_rows + rows_outside == c.row_count;
}

// The definition records the last autonumber given out, in the platform's
// files the largest value its column holds: below it, the next insert would
// repeat a key.
void TableCheck::CheckAutonumber(uint32_t object, const TableDef& def) {
  if (largest_autonumber_ <= static_cast<int64_t>(def.autonumber)) return;
  findings_->Damage(object, def.page,
                    "autonumber value " + std::to_string(def.autonumber) +
                        " is below the largest value its column holds (" +
                        std::to_string(largest_autonumber_) + ")");
}

void TableCheck::CheckLogicalIndexes(const TableDef& def, uint32_t object, uint32_t page) {
  for (const LogicalIndex& li : def.logical_indexes) {
    if (li.physical_index >= def.physical_indexes.size()) {
      findings_->Damage(object, page,
                        "index \"" + li.name + "\" names physical index " +
                            std::to_string(li.physical_index) + " of " +
                            std::to_string(def.physical_indexes.size()));
    }
    // Relationships name the other table by its definition page.
    if (li.foreign() && li.rel_table_page != 0) relations_.push_back({object, li.rel_table_page});
  }
}

}  // namespace jet
