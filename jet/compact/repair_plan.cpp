#include "jet/compact/repair_plan.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "jet/base/coding.h"
#include "jet/compact/row_order.h"
#include "jet/format/data_page.h"
#include "jet/format/index_key.h"
#include "jet/format/index_page.h"
#include "jet/format/row.h"
#include "jet/format/usage_map.h"
#include "jet/read/catalog.h"
#include "jet/read/long_value_reader.h"
#include "jet/read/row_fetch.h"
#include "jet/read/table_def_reader.h"
#include "jet/read/usage_map_reader.h"

namespace jet {

namespace {

std::string PageText(uint32_t p) { return "page " + std::to_string(p); }

// Owner of a page that is no data page.
constexpr uint32_t kNoDataPage = 0xffffffff;

// What the page headers say: the owner of every data page.
Status ReadPageOwners(Pager* pager, std::vector<uint32_t>* owners) {
  owners->assign(pager->page_count(), kNoDataPage);
  const Format& f = pager->format();
  for (uint32_t p = 1; p < pager->page_count(); ++p) {
    PageRef ref;
    Status s = pager->Get(p, &ref);
    if (!s.ok()) {
      if (s.IsDamage()) continue;
      return s;
    }
    if (ref->data()[0] == static_cast<uint8_t>(PageType::kData))
      (*owners)[p] = GetU32(ref->data() + f.data_owner);
  }
  return Status::Ok();
}

std::string IndexName(const TableDef& def, const std::string& table, size_t i) {
  for (const LogicalIndex& li : def.logical_indexes)
    if (li.physical_index == i) return table + "." + li.name;
  return table + ".index " + std::to_string(i);
}

// One index as its tree gives it: entries, or why the tree cannot be walked.
struct IndexProbe {
  Status walk;                      // ok when every page could be walked
  std::vector<uint32_t> rows;       // row pointers the entries name, in tree order
  std::string wrong_key;            // the first entry whose key is not its row's
};

// Walks the tree of `pi`; each entry's stored key is compared with the key
// computed from the row it names. A row that cannot be read or keyed says
// nothing here (unreadable rows are losses of their own).
IndexProbe ProbeIndex(Pager* pager, const TableDef& def, const PhysicalIndex& pi) {
  IndexPageSource source = [pager](uint32_t n, std::vector<uint8_t>* out) -> Status {
    PageRef ref;
    JET_RETURN_IF_ERROR(pager->Get(n, &ref));
    out->assign(ref->data(), ref->data() + ref->size());
    return Status::Ok();
  };
  IndexWalker walker(pager->format(), source, pager->page_count(), def.page, pi.root_page,
                     "tree");
  std::vector<const ColumnDef*> columns;
  std::vector<KeyColumn> key_columns;
  for (const IndexColumn& ic : pi.columns) {
    const ColumnDef* col = def.ColumnByNumber(ic.column_number);
    if (!col) break;
    columns.push_back(col);
    key_columns.push_back(KeyColumnFor(*col, ic.ascending(), pager->header()));
  }
  const bool keyable = columns.size() == pi.columns.size() && !columns.empty();
  IndexKeyEncoder encoder(pager->format());
  std::vector<Field> fields(columns.size());
  IndexProbe probe;
  for (;;) {
    IndexEntry e;
    bool done = false;
    probe.walk = walker.Next(&e, &done);
    if (!probe.walk.ok() || done) break;
    probe.rows.push_back(e.row.ToU32());
    if (!keyable || !probe.wrong_key.empty()) continue;
    RowLocation loc;
    RowView row;
    if (!FetchRow(pager, e.row, &loc).ok() ||
        !row.Decode(pager->format(), def, loc.data(), loc.size()).ok())
      continue;
    bool read = true;
    for (size_t k = 0; read && k < columns.size(); ++k) read = row.GetField(*columns[k], &fields[k]).ok();
    if (read && encoder.LearnFromEntry(key_columns, fields, e.key) == EntryCheck::kDiffers)
      probe.wrong_key = "entry for " + DescribeRow(e.row) + " does not hold the row's key";
  }
  return probe;
}

}  // namespace

bool TableRepair::changed() const {
  if (pages_from_headers) return true;
  for (bool b : rebuild_index)
    if (b) return true;
  return false;
}

const TableRepair* RepairPlan::Find(uint32_t table_page) const {
  for (const TableRepair& t : tables)
    if (t.table_page == table_page) return t.changed() ? &t : nullptr;
  return nullptr;
}

Status PlanRepair(Pager* pager, RepairPlan* plan) {
  *plan = RepairPlan{};
  std::vector<uint32_t> table_pages;
  JET_RETURN_IF_ERROR(ListTablePages(pager, &table_pages));
  Catalog catalog;
  JET_RETURN_IF_ERROR(Catalog::Read(pager, &catalog));
  std::map<uint32_t, std::string> names;
  for (const CatalogEntry* e : catalog.Tables(true)) names[e->table_page()] = e->name;
  std::vector<uint32_t> owners;
  JET_RETURN_IF_ERROR(ReadPageOwners(pager, &owners));
  auto note_loss = [plan](std::string what, uint64_t rows) {
    if (!plan->loss) plan->loss = RepairLoss{std::move(what), rows};
  };

  // The global map (bit set: page free) counts as evidence only when it
  // holds together: every page a table's map and header give to the table,
  // and every definition page, in use.
  std::vector<bool> global_free(pager->page_count(), false);
  bool global_sound = false;
  {
    UsageMap global;
    std::vector<uint32_t> free_pages;
    if (ReadUsageMap(pager, RowPointer{kGlobalUsageMapPage, 0}, &global).ok() &&
        MappedPages(pager, global, &free_pages).ok()) {
      global_sound = true;
      for (uint32_t p : free_pages)
        if (p < global_free.size()) global_free[p] = true;
    }
  }

  struct Probe {
    TableDef def;
    std::string name;
    bool map_read = false;
    std::vector<uint32_t> mapped;
  };
  std::vector<Probe> probes;
  for (uint32_t tp : table_pages) {
    Probe pr;
    JET_RETURN_IF_ERROR(ReadTableDef(pager, tp, &pr.def));
    pr.name = names.count(tp) ? names[tp] : "at " + PageText(tp);
    UsageMap map;
    pr.map_read = ReadUsageMap(pager, pr.def.owned_map, &map).ok() &&
                  MappedPages(pager, map, &pr.mapped).ok();
    if (!pr.map_read) pr.mapped.clear();
    if (global_sound) {
      if (tp < global_free.size() && global_free[tp]) global_sound = false;
      for (uint32_t p : pr.mapped)
        if (p < owners.size() && owners[p] == tp && global_free[p]) global_sound = false;
    }
    probes.push_back(std::move(pr));
  }
  if (!global_sound) plan->rebuilt.push_back("rebuilt: global usage map from the tables' pages");

  for (Probe& pr : probes) {
    const TableDef& def = pr.def;
    const uint32_t tp = def.page;
    TableRepair t;
    t.table_page = tp;
    t.name = pr.name;
    t.rebuild_index.assign(def.physical_indexes.size(), false);
    std::vector<IndexProbe> indexes;
    for (const PhysicalIndex& pi : def.physical_indexes) indexes.push_back(ProbeIndex(pager, def, pi));

    // Pages an intact index names rows on.
    std::map<uint32_t, std::set<uint32_t>> named;  // page -> rows named there
    for (const IndexProbe& ix : indexes) {
      if (!ix.walk.ok()) continue;
      for (uint32_t r : ix.rows) named[RowPointer::FromU32(r).page].insert(r);
    }
    std::set<uint32_t> mapped(pr.mapped.begin(), pr.mapped.end());
    std::vector<uint32_t> dropped;  // the table's pages its map leaves out
    for (uint32_t p = 1; p < owners.size(); ++p) {
      if (owners[p] != tp) continue;
      if (mapped.count(p)) {
        t.data_pages.push_back(p);
      } else if (named.count(p) || (global_sound && !global_free[p])) {
        t.data_pages.push_back(p);
        dropped.push_back(p);
      }
    }
    uint32_t foreign = 0;
    for (uint32_t p : pr.mapped)
      if (p < owners.size() && owners[p] != tp && owners[p] != kLongValueOwner &&
          owners[p] != kNoDataPage) {
        foreign = p;
        break;
      }
    if (!pr.map_read || !dropped.empty() || foreign != 0) {
      t.pages_from_headers = true;
      std::string why = !pr.map_read ? "its map unreadable"
                        : !dropped.empty()
                            ? PageText(dropped.front()) + " missing from it"
                            : PageText(foreign) + " of another object listed in it";
      plan->rebuilt.push_back("rebuilt: usage map of table " + t.name + " from page headers, " + why);
    }
    // Rows an intact index names on a page that is no data page of the table.
    for (const auto& [page, rows] : named) {
      if (page < owners.size() && owners[page] == tp) continue;
      note_loss("table " + t.name + ": " + PageText(page) + " holds rows its indexes name " +
                    "but is not a data page of the table",
                rows.size());
    }

    // The live rows, faults as losses.
    std::vector<uint32_t> live;
    WalkObserver observer;
    observer.fault = [&](const WalkFault& fault) -> Status {
      uint64_t at_stake = 1;
      if (fault.kind == WalkFault::Kind::kPageUnreadable) {
        auto it = named.find(fault.row.page);
        at_stake = it == named.end() ? 0 : it->second.size();
      }
      note_loss("table " + t.name + ": " + fault.status.message(), at_stake);
      return Status::Ok();
    };
    LiveRowWalk walk(pager, &def, ForeignPage::kSkip, observer);
    JET_RETURN_IF_ERROR(walk.Init(t.data_pages));
    std::vector<const ColumnDef*> long_values;
    for (const ColumnDef& c : def.columns)
      if (c.is_long_value()) long_values.push_back(&c);
    uint64_t rows_losing_values = 0;
    std::string first_value_loss;
    std::string value;
    for (;;) {
      LiveRow row;
      bool has_row = false;
      JET_RETURN_IF_ERROR(walk.Next(&row, &has_row));
      if (!has_row) break;
      live.push_back(row.pointer.ToU32());
      // Every value must be there: a row is kept whole or not at all.
      RowView view;
      Status s = view.Decode(pager->format(), def, row.data, row.size);
      for (size_t k = 0; s.ok() && k < long_values.size(); ++k) {
        Field f;
        s = view.GetField(*long_values[k], &f);
        if (s.ok() && !f.is_null && f.size >= kLongValueRefSize)
          s = ReadLongValue(pager, f.data, f.size, &value).WithContext(
              "long value of column " + long_values[k]->name);
      }
      if (s.ok()) continue;
      if (!s.IsDamage()) return s;
      if (rows_losing_values++ == 0)
        first_value_loss = "table " + t.name + ": " + DescribeRow(row.pointer) + ": " + s.message();
    }
    if (rows_losing_values > 0) note_loss(first_value_loss, rows_losing_values);
    std::sort(live.begin(), live.end());

    // An index is kept when its tree walks and names live rows, each once.
    for (size_t i = 0; i < indexes.size(); ++i) {
      const IndexProbe& ix = indexes[i];
      std::string why;
      if (!ix.walk.ok()) {
        why = ix.walk.message();
      } else if (!ix.wrong_key.empty()) {
        why = ix.wrong_key;
      } else {
        std::vector<uint32_t> rows = ix.rows;
        std::sort(rows.begin(), rows.end());
        if (std::adjacent_find(rows.begin(), rows.end()) != rows.end()) {
          why = "a row named twice";
        } else {
          for (uint32_t r : rows)
            if (!std::binary_search(live.begin(), live.end(), r)) {
              why = DescribeRow(RowPointer::FromU32(r)) + " named, not a live row";
              break;
            }
        }
      }
      if (why.empty()) continue;
      t.rebuild_index[i] = true;
      plan->rebuilt.push_back("rebuilt: index " + IndexName(def, t.name, i) + " from rows, " + why);
    }
    plan->tables.push_back(std::move(t));
  }
  return Status::Ok();
}

Status ForEachPlannedRow(Pager* pager, const TableDef& table, const TableRepair* repair,
                         const LiveRowFn& fn) {
  if (!repair || !repair->changed()) return ForEachRowInWriteOrder(pager, table, fn);
  LiveRowWalk walk(pager, &table, ForeignPage::kSkip);
  JET_RETURN_IF_ERROR(walk.Init(repair->data_pages));
  for (;;) {
    LiveRow row;
    bool has_row = false;
    JET_RETURN_IF_ERROR(walk.Next(&row, &has_row));
    if (!has_row) return Status::Ok();
    JET_RETURN_IF_ERROR(fn(row.pointer, row.data, row.size));
  }
}

Status ForEachRebuiltEntry(Pager* pager, const TableDef& table, const TableRepair& repair,
                           size_t index,
                           const std::function<Status(std::span<const uint8_t>, RowPointer)>& fn) {
  const PhysicalIndex& pi = table.physical_indexes[index];
  const std::string name = IndexName(table, repair.name, index);
  std::vector<const ColumnDef*> columns;
  std::vector<KeyColumn> key_columns;
  for (const IndexColumn& ic : pi.columns) {
    const ColumnDef* col = table.ColumnByNumber(ic.column_number);
    if (!col)
      return Status::Corrupt("index " + name + " names column " + std::to_string(ic.column_number) +
                             ", which the table does not have");
    columns.push_back(col);
    key_columns.push_back(KeyColumnFor(*col, ic.ascending(), pager->header()));
  }
  IndexKeyEncoder encoder(pager->format());
  std::vector<Field> fields(columns.size());
  std::vector<uint8_t> key;
  return ForEachPlannedRow(pager, table, &repair, [&](RowPointer p, const uint8_t* data, size_t n) {
    RowView row;
    JET_RETURN_IF_ERROR(row.Decode(pager->format(), table, data, n));
    bool all_null = true;
    for (size_t k = 0; k < columns.size(); ++k) {
      JET_RETURN_IF_ERROR(row.GetField(*columns[k], &fields[k]));
      all_null = all_null && fields[k].is_null && columns[k]->type() != ColumnType::kBoolean;
    }
    if (pi.ignore_nulls() && all_null) return Status::Ok();
    key.clear();
    Status s = encoder.AppendKey(key_columns, fields, &key);
    if (!s.ok())
      return Status::Unsupported("index " + name + " cannot be rebuilt: " + s.message());
    return fn(key, p);
  });
}

}  // namespace jet
