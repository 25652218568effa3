// Where the catalog is read from when it is damaged, which definition is
// which table's, and the tables recovered from definitions no catalog row
// names, with the names they had.
#include "jet/repair/planner.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <iterator>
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
#include "jet/repair/recovered_names.h"
#include "jet/write/table_layout.h"

namespace jet::repair {

namespace {

// When the catalog lost rows, a definition that no catalog row names and
// the global map does not give up becomes a table of the copy, named for
// its page, and the error table says so. (Healthy files keep definitions of
// tables long gone: without a loss in the catalog none is recovered.)
std::string Capitals(std::string name) {
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return name;
}

}  // namespace

// The catalog and the tables it lists. A salvage reads what it can of a
// damaged catalog: the rows that read, the tables they name inside the file.
Status RepairPlanner::ReadCatalog() {
  Status s = Catalog::Read(pager_, &catalog_);
  if (s.ok()) s = ReadCatalogOutsideItsMap();
  if (s.ok()) s = TablePagesOf(catalog_, pager_->page_count(), &table_pages_);
  if (s.ok() || !salvage_ || !s.IsDamage()) return s;
  catalog_damaged_ = true;
  catalog_ = Catalog{};
  JET_RETURN_IF_ERROR(ReadTableDef(pager_, kCatalogPage, &catalog_.definition));
  JET_RETURN_IF_ERROR(ReadCatalogRows(PagesNamedBy(kCatalogPage)));
  table_pages_ = {kCatalogPage};
  for (const CatalogEntry* e : catalog_.Tables(true)) {
    const uint32_t page = e->table_page();
    if (static_cast<uint32_t>(e->id) == page && page >= kCatalogPage &&
        page < pager_->page_count()) {
      table_pages_.push_back(page);
      continue;
    }
    // Its definition is gone with the end of the file: the entry goes too.
    catalog_rows_dropped_.push_back(e->row.ToU32());
    decisions_.Lose(nullptr, e->name, SalvageLoss::kRowUnreadable,
                    "table left out with all its rows, its definition at " + DescribePage(page) +
                        " outside the file",
                    {}, 0);
  }
  std::sort(table_pages_.begin(), table_pages_.end());
  table_pages_.erase(std::unique(table_pages_.begin(), table_pages_.end()), table_pages_.end());
  return Status::Ok();
}

// Rows of the catalog on pages its map leaves out that its intact indexes
// name are the catalog's, as they are any table's (FindDataPages): the
// tables they list are read too, or the copy would name tables it lacks.
Status RepairPlanner::ReadCatalogOutsideItsMap() {
  TableProbe probe;
  JET_RETURN_IF_ERROR(ProbeTable(kCatalogPage, &probe));
  if (!probe.map_read) return Status::Ok();
  std::map<uint32_t, uint32_t> moved;
  std::vector<bool> repointed;
  const std::vector<IndexProbe> indexes = ProbeIndexes(probe, &moved, &repointed);
  const std::set<uint32_t> mapped(probe.mapped.begin(), probe.mapped.end());
  std::vector<uint32_t> outside;
  for (const auto& [page, rows] : RowsNamedByIntactIndexes(indexes))
    if (page < owners_.size() && owners_[page] == kCatalogPage && !mapped.count(page))
      outside.push_back(page);
  return ReadCatalogRows(outside);
}

// The catalog's rows that read, from `pages` (pages whose header names it).
Status RepairPlanner::ReadCatalogRows(const std::vector<uint32_t>& pages) {
  CatalogRowReader reader;
  JET_RETURN_IF_ERROR(reader.Init(pager_, &catalog_.definition));
  return ForEachRowOn(catalog_.definition, pages, [&](const LiveRow& row) {
    RowView view;
    CatalogEntry e;
    if (view.Decode(pager_->format(), catalog_.definition, row.data, row.size).ok() &&
        reader.Read(view, row.pointer, &e).ok())
      catalog_.entries.push_back(std::move(e));
  });
}

Status RepairPlanner::RecoverTables() {
  bool catalog_lossy = catalog_damaged_;
  for (const TableRepair& t : plan_->tables)
    if (t.table_page == catalog_.definition.page) catalog_lossy = catalog_lossy || t.lossy;
  if (!catalog_lossy) return Status::Ok();
  std::set<uint32_t> known;
  for (uint32_t p : table_pages_)
    if (!unlisted_.count(p)) known.insert(p);
  std::set<uint32_t> continued;  // pages a definition continues on
  std::vector<uint32_t> definitions;
  const Format& f = pager_->format();
  JET_RETURN_IF_ERROR(ForEachReadablePage(pager_, [&](uint32_t p, const PageRef& ref) {
    if (ref->data()[0] != static_cast<uint8_t>(PageType::kTableDef)) return;
    definitions.push_back(p);
    continued.insert(GetU32(ref->data() + f.tdef_next_page));
  }));
  std::set<uint32_t> lost;
  for (uint32_t p : definitions)
    if (!known.count(p) && !continued.count(p) && !(global_sound_ && global_free_[p]))
      lost.insert(p);
  const std::map<uint32_t, std::string> names =
      NamesFromCatalogIndexes(pager_, catalog_.definition, lost, NamesHeldBySystemTables());
  std::set<std::string> taken;  // names in capitals: the platform's names ignore case
  for (const CatalogEntry* e : catalog_.Tables(true))
    if (!unlisted_.count(e->table_page())) taken.insert(Capitals(e->name));
  for (uint32_t p : lost) {
    TableProbe probe;
    if (!ProbeTable(p, &probe).ok()) continue;
    const auto named = names.find(p);
    const bool from_index = named != names.end() && taken.insert(Capitals(named->second)).second;
    // Without a name in the index, a system table's columns say which it is.
    const std::string by_columns = from_index ? "" : SystemTableByColumns(probe.def);
    const bool from_columns = !by_columns.empty() && taken.insert(Capitals(by_columns)).second;
    probe.name = from_index     ? named->second
                 : from_columns ? by_columns
                                : "Recuperata_" + std::to_string(p);
    const std::optional<uint32_t> system_flags =
        from_index || from_columns ? SystemTableFlags(probe.name) : std::nullopt;
    probe.system = system_flags.has_value();
    decisions_.Lose(nullptr, probe.name, SalvageLoss::kRowUnreadable,
                    "table recovered from its definition at " + DescribePage(p) + " as " +
                        probe.name +
                        (from_index     ? ", the name the catalog's index holds"
                         : from_columns ? ", the system table its columns are"
                                        : "") +
                        (probe.system ? ", a system table" : "") + ": its catalog row is lost",
                    {}, 0);
    JET_RETURN_IF_ERROR(PlanTable(probe));
    JET_RETURN_IF_ERROR(
        PlanNewTable(pager_, catalog_, plan_, probe.name, p, system_flags.value_or(0)));
  }
  return Status::Ok();
}

// The tables of the catalog's rows the salvage leaves out (rows the
// indexes contradict, lost, or on pages it does not read): the copy's
// catalog would not list them.
void RepairPlanner::NoteUnlistedTables() {
  const TableRepair& catalog = plan_->tables.back();
  // A table two rows name (a catalog page written over another) is listed
  // while either is kept.
  std::set<uint32_t> named, listed;
  for (const CatalogEntry* e : catalog_.Tables(true)) {
    const uint32_t row = e->row.ToU32(), page = e->table_page();
    if (page == catalog_.definition.page || plan_->Skips(page)) continue;
    named.insert(page);
    if (!catalog.lost.count(row) &&
        !std::binary_search(catalog.dropped.begin(), catalog.dropped.end(), row) &&
        std::binary_search(catalog.data_pages.begin(), catalog.data_pages.end(), e->row.page))
      listed.insert(page);
  }
  std::set_difference(named.begin(), named.end(), listed.begin(), listed.end(),
                      std::inserter(unlisted_, unlisted_.end()));
}

// Text the system tables the copy keeps hold (relationships, the
// navigation pane's objects, saved queries): names of tables among it,
// spelled as the operator spelled them.
std::vector<std::string> RepairPlanner::NamesHeldBySystemTables() {
  constexpr size_t kLongestName = 64;
  std::set<std::string> names;
  ValueDecoder decoder(pager_, pager_->header().code_page);
  for (const TableRepair& t : plan_->tables) {
    TableDef def;
    if (!t.system || t.table_page == catalog_.definition.page ||
        !ReadTableDefAs(pager_, t.table_page, t.definition_page, &def).ok())
      continue;
    const Status read =
        ForEachPlannedRow(pager_, def, &t, [&](RowPointer, const uint8_t* data, size_t n) {
          RowView row;
          if (!row.Decode(pager_->format(), def, data, n).ok()) return Status::Ok();
          for (const ColumnDef& c : def.columns) {
            Field field;
            Value value;
            if (c.type() == ColumnType::kText && row.GetField(c, &field).ok() &&
                decoder.Decode(c, field, &value).ok() && value.kind == Value::Kind::kText &&
                !value.bytes.empty() && value.bytes.size() <= kLongestName)
              names.insert(value.bytes);
          }
          return Status::Ok();
        });
    (void)read;  // what cannot be read gives no names
  }
  return {names.begin(), names.end()};
}

// The table a definition's own structures name: the owner that the data
// pages its map lists and its index pages all give (0: none, or not one).
uint32_t RepairPlanner::TableNamedByDefinition(uint32_t page) {
  TableDef def;
  if (!ReadTableDef(pager_, page, &def).ok()) return 0;
  std::set<uint32_t> named;
  UsageMap map;
  if (ReadUsageMap(pager_, def.owned_map, &map).ok()) {
    // A map that cannot be followed to its end names what it named so far.
    const Status followed = ForEachMappedPage(pager_, map, [&](uint32_t p) {
      if (p < owners_.size() && owners_[p] != kNoDataPage && owners_[p] != kLongValueOwner)
        named.insert(owners_[p]);
      return Status::Ok();
    });
    (void)followed;
  }
  for (const PhysicalIndex& pi : def.physical_indexes) {
    PageRef ref;
    if (!pager_->Get(pi.root_page, &ref).ok()) continue;
    const uint8_t type = ref->data()[0];
    if (type == static_cast<uint8_t>(PageType::kIndexIntermediate) ||
        type == static_cast<uint8_t>(PageType::kIndexLeaf))
      named.insert(GetU32(ref->data() + pager_->format().data_owner));
  }
  return named.size() == 1 ? *named.begin() : 0;
}

// A definition is the table its pages name. When definitions of the
// catalog's tables sit on each other's pages (a misdirected write of whole
// pages), each is read for the table that its map's pages and index pages
// name, provided that pairs every table with exactly one definition. A
// pairing the evidence does not settle is a loss of the tables involved.
void RepairPlanner::PairDefinitions() {
  std::map<uint32_t, uint32_t> named;  // definition page -> the table it names
  const std::set<uint32_t> tables(table_pages_.begin(), table_pages_.end());
  for (uint32_t tp : table_pages_) {
    if (tp == kCatalogPage) continue;
    const uint32_t owner = TableNamedByDefinition(tp);
    if (owner != 0 && owner != tp) named[tp] = owner;
  }
  if (named.empty()) return;
  std::map<uint32_t, uint32_t> at;  // table page -> its definition
  bool settled = true;
  for (const auto& [page, owner] : named)
    settled = settled && tables.count(owner) && at.emplace(owner, page).second;
  // A table whose definition names nothing takes the one left over.
  for (const auto& [page, owner] : named)
    if (settled && !at.count(page) && !named.count(owner) && !at.count(owner))
      at.emplace(page, owner);
  std::set<uint32_t> moved_to, moved_from;
  for (const auto& [table, page] : at) {
    moved_to.insert(table);
    moved_from.insert(page);
  }
  if (settled && moved_to == moved_from) {
    definition_at_ = std::move(at);
    for (const auto& [table, page] : definition_at_)
      decisions_.Rebuilt("rebuilt: the definition of the table at " + DescribePage(table) +
                         " read from " + DescribePage(page) +
                         ", which its pages name: definition pages exchanged");
    return;
  }
  for (const auto& [page, owner] : named)
    decisions_.Lose(nullptr, TableName(page), SalvageLoss::kRowUnreadable,
                    "its definition names the table at " + DescribePage(owner) +
                        ", and no pairing of definitions and tables holds",
                    {}, 0);
}

// The name the catalog gives the table at `page`, else the page.
std::string RepairPlanner::TableName(uint32_t page) const {
  for (const CatalogEntry* e : catalog_.Tables(true))
    if (e->table_page() == page) return e->name;
  return "at " + DescribePage(page);
}

// Every table has a usage map of its own: two definitions naming the same
// map row are one definition written over the other. The one whose pages
// name the other table is the copy: its table's own definition is lost,
// and a salvage leaves that table out with its rows. Where the pages do not
// say which, the rows of both are at stake.
void RepairPlanner::LoseDefinitionsSharingAMap() {
  std::map<uint32_t, const TableProbe*> by_map;  // map row -> the first table naming it
  std::set<uint32_t> copies;
  for (const TableProbe& pr : probes_) {
    const RowPointer map = pr.def.owned_map;
    if (map.page == 0) continue;
    const auto [it, first] = by_map.emplace(map.ToU32(), &pr);
    if (first) continue;
    const TableProbe& other = *it->second;
    const uint32_t a = other.def.page, b = pr.def.page;
    const uint32_t copy = TableNamedByDefinition(a) == a   ? b
                          : TableNamedByDefinition(b) == b ? a
                                                           : 0;
    if (copy == 0) {
      decisions_.Lose(nullptr, pr.name, SalvageLoss::kRowUnreadable,
                      "its definition names the usage map of the table at " + DescribePage(a) +
                          ": one definition was written over the other",
                      {}, LiveRowsOf(a) + LiveRowsOf(b));
      continue;
    }
    copies.insert(copy);
    decisions_.Lose(nullptr, copy == a ? other.name : pr.name, SalvageLoss::kRowUnreadable,
                    "table left out with all its rows: its definition at " + DescribePage(copy) +
                        " is a copy of that of the table at " + DescribePage(copy == a ? b : a) +
                        ", written over it",
                    {}, LiveRowsOf(copy));
  }
  if (!salvage_) return;
  plan_->skipped_tables.insert(plan_->skipped_tables.end(), copies.begin(), copies.end());
  std::sort(plan_->skipped_tables.begin(), plan_->skipped_tables.end());  // Skips() searches it
  std::erase_if(probes_, [&](const TableProbe& pr) { return copies.count(pr.def.page) > 0; });
}

}  // namespace jet::repair
