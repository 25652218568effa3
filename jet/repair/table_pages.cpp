// Which pages hold a table's rows: the global map, the table's map weighed
// against page headers and index entries, pages written over or zeroed.
#include "jet/repair/planner.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "jet/base/coding.h"
#include "jet/base/text.h"
#include "jet/format/data_page.h"
#include "jet/format/index_key.h"
#include "jet/format/index_page.h"
#include "jet/format/row.h"
#include "jet/format/usage_map.h"
#include "jet/read/catalog.h"
#include "jet/read/index_reader.h"
#include "jet/read/long_value_reader.h"
#include "jet/read/page_copies.h"
#include "jet/read/row_check.h"
#include "jet/read/row_fetch.h"
#include "jet/read/table_def_reader.h"
#include "jet/read/usage_map_reader.h"
#include "jet/read/value.h"
#include "jet/write/table_layout.h"

namespace jet::repair {

namespace {

// Entries of the intact indexes that hold the keys of rows on `page`.
size_t AgreeingEntriesOn(const std::vector<IndexProbe>& indexes, uint32_t page) {
  size_t agreeing = 0;
  for (const IndexProbe& ix : indexes)
    for (const EntryProbe& e : ix.entries)
      agreeing += ix.intact() && e.verdict == EntryVerdict::kAgrees &&
                  RowPointer::FromU32(e.row).page == page;
  return agreeing;
}

}  // namespace

// The global map (bit set: page free) holds together when every page a
// table's map and header give to the table, and every definition page, is
// in use; otherwise the copy's is rebuilt from the tables' pages.
void RepairPlanner::ReadGlobalMap() {
  global_free_.assign(pager_->page_count(), false);
  UsageMap global;
  uint64_t past_end = 0;  // pages not yet there are free
  MappedPageOptions options;
  options.past_end = &past_end;
  global_sound_ = ReadUsageMap(pager_, RowPointer{kGlobalUsageMapPage, 0}, &global).ok() &&
                  ForEachMappedPage(
                      pager_, global,
                      [&](uint32_t p) {
                        if (p < global_free_.size()) global_free_[p] = true;
                        return Status::Ok();
                      },
                      options)
                      .ok();
  if (!global_sound_) global_free_.assign(pager_->page_count(), false);
  global_read_ = global_sound_;
}

// A table's data pages: those the map names whose header names the table,
// those vouched for outside it, then what the map's damage and the pages
// that are not the table's cost.
Status RepairPlanner::PlanPages(const TableProbe& probe, const std::vector<IndexProbe>& indexes,
                                const NamedRows& named, TableRepair* t) {
  std::vector<uint32_t> missing;
  JET_RETURN_IF_ERROR(FindDataPages(probe, indexes, named, t, &missing));
  NoteMapRebuilt(probe, missing, t);
  LoseRowsOffTheTable(probe.def.page, indexes, t);
  LoseWrittenOverPages(probe.def, indexes, t);
  return LoseZeroedMapPages(probe, named, t);
}

// A data page holding the very bytes of another of the table's pages, the
// pages holding more rows than the definition counts: one was written over
// the other. The rows are read once, from the page whose rows the intact
// indexes' keys hold (else the first); the other page's own rows are lost,
// never read twice.
void RepairPlanner::LoseWrittenOverPages(const TableDef& def,
                                         const std::vector<IndexProbe>& indexes, TableRepair* t) {
  PageCopies copies;
  std::set<uint32_t> lost;
  uint64_t held = 0;
  std::vector<std::pair<uint32_t, uint32_t>> twins;  // (page, the earlier page it copies)
  for (uint32_t p : t->data_pages) {
    PageRef ref;
    DataPage dp;
    if (!pager_->Get(p, &ref).ok() || !DataPage::Decode(pager_->format(), *ref, &dp).ok()) continue;
    held += dp.LiveRows();
    if (const uint32_t original = copies.CopyOf(pager_, dp)) twins.emplace_back(p, original);
  }
  // Identical rows may fill identical pages in a sound table: a twin is a
  // copy only when the pages hold more rows than the definition counts
  // (system tables' counts run loose).
  if (t->system || held <= def.row_count) twins.clear();
  for (const auto& [p, original] : twins) {
    const bool copy_backed = AgreeingEntriesOn(indexes, p) > AgreeingEntriesOn(indexes, original);
    const uint32_t gone = copy_backed ? original : p, kept = copy_backed ? p : original;
    lost.insert(gone);
    decisions_.Lose(t, t->name, SalvageLoss::kRowUnreadable,
                    DescribePage(gone) + " holds the same bytes as " + DescribePage(kept) +
                        ": one was written over the other, and its own rows are lost",
                    {}, 0);
  }
  std::erase_if(t->data_pages, [&](uint32_t p) { return lost.count(p) > 0; });
}

// The map is a hint: a page it lists whose header names another object is
// not the table's; a page whose header names the table but the map leaves
// out (`missing`) holds rows of the table only when something vouches for
// them (an intact index names a row there, or, without an intact index, the
// definition's row count is short of the map's rows by exactly theirs).
// Otherwise they are an earlier version's, left behind.
Status RepairPlanner::FindDataPages(const TableProbe& probe, const std::vector<IndexProbe>& indexes,
                                    const NamedRows& named, TableRepair* t,
                                    std::vector<uint32_t>* missing_out) {
  const uint32_t tp = probe.def.page;
  const bool any_intact =
      std::any_of(indexes.begin(), indexes.end(), [](const IndexProbe& ix) { return ix.intact(); });
  const std::set<uint32_t> mapped(probe.mapped.begin(), probe.mapped.end());
  std::vector<uint32_t> in_map, missing, unvouched;
  for (uint32_t p : PagesNamedBy(tp)) {
    if (mapped.count(p)) in_map.push_back(p);
    else if (named.count(p)) missing.push_back(p);
    else unvouched.push_back(p);
  }
  if (!unvouched.empty() && !any_intact && !probe.map_read) {
    // Nothing but the global map tells stale pages from the table's.
    for (uint32_t p : unvouched)
      if (!global_sound_ || !global_free_[p]) missing.push_back(p);
    std::sort(missing.begin(), missing.end());
    unvouched.clear();
  } else if (!unvouched.empty() && !any_intact) {
    // A page the global map gives up holds an earlier version's rows,
    // however well their count fits.
    const bool given_up = std::any_of(unvouched.begin(), unvouched.end(),
                                      [&](uint32_t p) { return global_read_ && global_free_[p]; });
    uint64_t map_rows = 0, outside_rows = 0;
    JET_RETURN_IF_ERROR(CountRows(probe.def, in_map, &map_rows));
    JET_RETURN_IF_ERROR(CountRows(probe.def, unvouched, &outside_rows));
    if (!given_up && map_rows < probe.def.row_count &&
        map_rows + outside_rows == probe.def.row_count) {
      missing.insert(missing.end(), unvouched.begin(), unvouched.end());
      std::sort(missing.begin(), missing.end());
      unvouched.clear();
    }
  }
  if (salvage_) JET_RETURN_IF_ERROR(RecordStaleRows(probe.def, unvouched, t));
  std::merge(in_map.begin(), in_map.end(), missing.begin(), missing.end(),
             std::back_inserter(t->data_pages));
  *missing_out = std::move(missing);
  return Status::Ok();
}

// The map is rebuilt from page headers when it cannot be read, leaves out
// pages of the table, or lists a page of any other kind (another table's,
// an index page).
void RepairPlanner::NoteMapRebuilt(const TableProbe& probe, const std::vector<uint32_t>& missing,
                                   TableRepair* t) {
  uint32_t foreign = 0;
  for (uint32_t p : probe.mapped)
    if (p < owners_.size() && owners_[p] != probe.def.page && owners_[p] != kLongValueOwner) {
      foreign = p;
      break;
    }
  if (probe.map_read && missing.empty() && foreign == 0) return;
  t->pages_from_headers = true;
  const std::string why = !probe.map_read ? "its map unreadable"
                          : !missing.empty()
                              ? DescribePage(missing.front()) + " missing from it"
                              : DescribePage(foreign) + " of another kind listed in it";
  decisions_.Rebuilt("rebuilt: usage map of table " + t->name + " from page headers, " + why);
}

// Rows an intact index names on a page that is no data page of the table.
void RepairPlanner::LoseRowsOffTheTable(uint32_t table_page, const std::vector<IndexProbe>& indexes,
                                        TableRepair* t) {
  std::map<uint32_t, std::vector<uint32_t>> elsewhere;
  for (const IndexProbe& ix : indexes) {
    if (!ix.intact()) continue;
    for (const EntryProbe& e : ix.by_row) {
      const uint32_t page = RowPointer::FromU32(e.row).page;
      if (page < owners_.size() && owners_[page] == table_page) continue;
      std::vector<uint32_t>& rows = elsewhere[page];
      if (rows.empty() || rows.back() != e.row) rows.push_back(e.row);
    }
  }
  for (const auto& [page, rows] : elsewhere) {
    std::vector<uint32_t> unique_rows = rows;
    std::sort(unique_rows.begin(), unique_rows.end());
    unique_rows.erase(std::unique(unique_rows.begin(), unique_rows.end()), unique_rows.end());
    for (uint32_t r : unique_rows)
      LoseRow(
          t, r,
          DescribePage(page) + " holds rows its indexes name but is not a data page of the table",
          SalvageLoss::kRowUnreadable);
  }
}

// A page the map lists that is all zeros now, unless the sound global map
// says it was given up: whatever rows it held are gone, and no index names
// them (those are losses of their own), nor perhaps anything else.
Status RepairPlanner::LoseZeroedMapPages(const TableProbe& probe, const NamedRows& named,
                                         TableRepair* t) {
  for (uint32_t p : probe.mapped) {
    if (p >= owners_.size() || owners_[p] != kNoDataPage || named.count(p) ||
        (global_sound_ && global_free_[p]))
      continue;
    PageRef ref;
    Status s = pager_->Get(p, &ref);
    if (!s.ok() && !s.IsDamage()) return s;
    if (!s.ok() ||
        std::any_of(ref->data(), ref->data() + ref->size(), [](uint8_t b) { return b != 0; }))
      continue;
    decisions_.Lose(t, t->name, SalvageLoss::kRowUnreadable,
                    DescribePage(p) + " of the table's map is all zeros: any rows it held are lost",
                    {}, 0);
  }
  return Status::Ok();
}

}  // namespace jet::repair
