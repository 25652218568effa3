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

// The phases of a repair plan, each one call, in this order:
//   1. page owners: the table each data page's header names (evidence);
//   2. the global usage map, read where it holds (table_pages);
//   3. the catalog, read from its map or, damaged, from its pages
//      (catalog_recovery);
//   4. definitions paired with the tables their pages name (catalog_recovery);
//   5. every table's definition and map probed (here);
//   6. each table planned: its pages (table_pages), its rows (table_rows),
//      its indexes against its rows (index_verdict);
//   7. a salvage's tables recovered from definitions no catalog row names
//      (catalog_recovery);
//   8. the table list, relationships to tables the copy lacks cut, and a
//      salvage's error table (copy_catalog).
Status RepairPlanner::Run() {
  JET_RETURN_IF_ERROR(ReadPageOwners(pager_, &owners_));
  ReadGlobalMap();
  JET_RETURN_IF_ERROR(ReadCatalog());
  PairDefinitions();
  JET_RETURN_IF_ERROR(ProbeTables());
  JET_RETURN_IF_ERROR(PlanTables());
  if (salvage_) JET_RETURN_IF_ERROR(RecoverTables());
  return FinishTableList();
}

// Each probed table in page order, the catalog first: the tables whose
// catalog rows a salvage leaves out are recovered later, not read here.
Status RepairPlanner::PlanTables() {
  if (!global_sound_) decisions_.Rebuilt("rebuilt: global usage map from the tables' pages");
  for (TableProbe& probe : probes_) {
    if (unlisted_.count(probe.def.page)) continue;
    JET_RETURN_IF_ERROR(PlanTable(probe));
    if (salvage_ && probe.def.page == catalog_.definition.page) NoteUnlistedTables();
  }
  return Status::Ok();
}

Status RepairPlanner::FinishTableList() {
  for (const TableRepair& t : plan_->tables) plan_->table_pages.push_back(t.table_page);
  std::sort(plan_->table_pages.begin(), plan_->table_pages.end());
  std::sort(plan_->skipped_tables.begin(), plan_->skipped_tables.end());
  JET_RETURN_IF_ERROR(CutRelationshipsToMissingTables());
  if (salvage_ && !plan_->losses.empty())
    JET_RETURN_IF_ERROR(PlanErrorTable(pager_, catalog_, plan_));
  return Status::Ok();
}

uint32_t RepairPlanner::DefinitionAt(uint32_t tp) const {
  auto it = definition_at_.find(tp);
  return it != definition_at_.end() ? it->second : 0;
}

// Each table's definition and map. A salvage leaves out a table whose
// definition cannot be read; the catalog it cannot do without.
Status RepairPlanner::ProbeTables() {
  std::map<uint32_t, const CatalogEntry*> entries;
  for (const CatalogEntry* e : catalog_.Tables(true)) entries[e->table_page()] = e;
  for (uint32_t tp : table_pages_) {
    TableProbe pr;
    auto it = entries.find(tp);
    pr.name = it != entries.end() ? it->second->name : "at " + DescribePage(tp);
    pr.system = it != entries.end() && it->second->is_system();
    Status def_read = ProbeTable(tp, &pr);
    if (!def_read.ok()) {
      // A compaction refuses the loss the plan names.
      if (!def_read.IsDamage() || tp == catalog_.definition.page) return def_read;
      plan_->skipped_tables.push_back(tp);
      decisions_.Lose(nullptr, pr.name, SalvageLoss::kRowUnreadable,
                      "table left out with all its rows: " + def_read.message(), {},
                      pr.rows_weighed > 0 ? pr.rows_weighed : LiveRowsOf(tp));
      continue;
    }
    if (global_sound_) {
      if (tp < global_free_.size() && global_free_[tp]) global_sound_ = false;
      for (uint32_t p : pr.mapped)
        if (p < owners_.size() && owners_[p] == tp && global_free_[p]) global_sound_ = false;
    }
    probes_.push_back(std::move(pr));
  }
  LoseDefinitionsSharingAMap();
  return Status::Ok();
}

// The table's index trees, each entry weighed against the row it names;
// entries naming rows that were written to another page name them there
// (`moved`, `repointed`: FindMovedRows).
// Rows are looked for where they may be live: on pages the table's map
// names, or that the global map holds in use, or anywhere the table's pages
// name it when neither map can be read (a page given up holds an earlier
// version's rows, whose keys may well be the same).
std::vector<IndexProbe> RepairPlanner::ProbeIndexes(const TableProbe& probe,
                                                    std::map<uint32_t, uint32_t>* moved,
                                                    std::vector<bool>* repointed) {
  const TableDef& def = probe.def;
  std::vector<IndexProbe> indexes;
  for (const PhysicalIndex& pi : def.physical_indexes)
    indexes.push_back(ProbeIndex(pager_, def, pi));
  RowKeys keys(pager_, def);
  const std::set<uint32_t> mapped(probe.mapped.begin(), probe.mapped.end());
  std::vector<uint32_t> may_hold;
  for (uint32_t p : PagesNamedBy(def.page))
    if (mapped.count(p) || (global_read_ ? !global_free_[p] : !probe.map_read))
      may_hold.push_back(p);
  FindMovedRows(may_hold, pager_, &keys, &indexes, moved, repointed);
  return indexes;
}

// Data pages whose header names table `tp`, ascending.
std::vector<uint32_t> RepairPlanner::PagesNamedBy(uint32_t tp) const {
  std::vector<uint32_t> pages;
  for (uint32_t p = 1; p < owners_.size(); ++p)
    if (owners_[p] == tp) pages.push_back(p);
  return pages;
}

// Rows a table whose definition cannot be read leaves behind, as far as
// the slot tables of the pages whose header names it tell.
uint64_t RepairPlanner::LiveRowsOf(uint32_t tp) {
  uint64_t live = 0;
  for (uint32_t p : PagesNamedBy(tp)) {
    PageRef ref;
    DataPage dp;
    if (pager_->Get(p, &ref).ok() && DataPage::Decode(pager_->format(), *ref, &dp).ok())
      live += dp.LiveRows();
  }
  return live;
}

// The definition at `tp` and the pages its map marks. A salvage also
// weighs the definition against the rows it reads.
Status RepairPlanner::ProbeTable(uint32_t tp, TableProbe* pr) {
  JET_RETURN_IF_ERROR(ReadTableDefAs(pager_, tp, DefinitionAt(tp), &pr->def));
  if (salvage_) JET_RETURN_IF_ERROR(WeighDefinition(pr));
  UsageMap map;
  MappedPageOptions options;
  options.past_end = &pr->map_past_end;
  pr->map_read =
      ReadUsageMap(pager_, pr->def.owned_map, &map).ok() && ForEachMappedPage(
                                                                pager_, map,
                                                                [&](uint32_t p) {
                                                                  pr->mapped.push_back(p);
                                                                  return Status::Ok();
                                                                },
                                                                options)
                                                                .ok();
  if (!pr->map_read) pr->mapped.clear();
  return Status::Ok();
}

// Rows failing to hold together on one page are that page's damage; on
// most of a table's data pages, the one thing they have in common is the
// definition they are read through. Such a definition is damaged, and a
// row that happens to read through it is no evidence: none is kept.
Status RepairPlanner::WeighDefinition(TableProbe* pr) {
  const TableDef& def = pr->def;
  RowCheck check(pager_, def);
  std::set<uint32_t> with_rows, failing;
  std::string first;
  JET_RETURN_IF_ERROR(ForEachRowOn(def, PagesNamedBy(def.page), [&](const LiveRow& row) {
    ++pr->rows_weighed;
    with_rows.insert(row.pointer.page);
    RowView view;
    const Status s = check.Check(row.data, row.size, &view);
    if (s.ok() || !failing.insert(row.pointer.page).second) return;
    if (first.empty()) first = DescribeRow(row.pointer) + ": " + s.message();
  }));
  if (failing.size() < 2 || 2 * failing.size() <= with_rows.size()) return Status::Ok();
  return Status::Corrupt("its definition at " + DescribePage(def.page) +
                         " does not hold for its rows: rows on " + std::to_string(failing.size()) +
                         " of " + std::to_string(with_rows.size()) +
                         " data pages do not hold together under it (" + first + ")");
}

Status RepairPlanner::PlanTable(const TableProbe& probe) {
  const TableDef& def = probe.def;
  TableRepair t;
  t.table_page = def.page;
  t.name = probe.name;
  t.system = probe.system;
  t.definition_page = DefinitionAt(def.page);
  t.salvage = salvage_;
  t.rebuild_index.assign(def.physical_indexes.size(), false);
  std::map<uint32_t, uint32_t> moved;
  std::vector<bool> repointed;
  std::vector<IndexProbe> indexes = ProbeIndexes(probe, &moved, &repointed);
  const NamedRows named = RowsNamedByIntactIndexes(indexes);
  JET_RETURN_IF_ERROR(PlanPages(probe, indexes, named, &t));
  RowsFound found;
  JET_RETURN_IF_ERROR(PlanRows(probe, indexes, named, &t, &found));
  PlanIndexes(probe, indexes, found, &t);
  NoteMovedRows(def, moved, repointed, &t);
  NoteAutonumberRaised(def, found, t);
  for (IndexProbe& ix : indexes) t.stored_keys.push_back(ix.unverified);
  if (salvage_ && def.page == catalog_.definition.page) {
    // The entries of the tables left out go with them.
    for (const CatalogEntry* e : catalog_.Tables(true))
      if (plan_->Skips(e->table_page())) t.dropped.push_back(e->row.ToU32());
    t.dropped.insert(t.dropped.end(), catalog_rows_dropped_.begin(), catalog_rows_dropped_.end());
  }
  if (salvage_) JET_RETURN_IF_ERROR(PlanSalvagedRows(pager_, def, plan_, &decisions_, &t));
  NoteStoredKeysKept(def, indexes, t);
  decisions_.EndTable(t);
  plan_->tables.push_back(std::move(t));
  return Status::Ok();
}

}  // namespace jet::repair
