#include "jet/compact/repair_plan.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <map>
#include <set>
#include <unordered_set>
#include <string>

#include "jet/base/coding.h"
#include "jet/compact/row_order.h"
#include "jet/format/data_page.h"
#include "jet/format/index_key.h"
#include "jet/format/index_page.h"
#include "jet/format/row.h"
#include "jet/format/usage_map.h"
#include "jet/read/catalog.h"
#include "jet/read/index_reader.h"
#include "jet/read/long_value_reader.h"
#include "jet/read/row_fetch.h"
#include "jet/read/table_def_reader.h"
#include "jet/read/usage_map_reader.h"
#include "jet/read/value.h"
#include "jet/format/data_page.h"
#include "jet/write/table_layout.h"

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

// Computes the keys of one physical index from rows.
class IndexKeyer {
 public:
  IndexKeyer(Pager* pager, const TableDef& table, const PhysicalIndex& index, std::string name)
      : pager_(pager), table_(table), index_(index), name_(std::move(name)),
        encoder_(pager->format()) {}

  Status Init() {
    for (const IndexColumn& ic : index_.columns) {
      const ColumnDef* col = table_.ColumnByNumber(ic.column_number);
      if (!col)
        return Status::Corrupt("index " + name_ + " names column " +
                               std::to_string(ic.column_number) + ", which the table does not have");
      columns_.push_back(col);
      key_columns_.push_back(KeyColumnFor(*col, ic.ascending(), pager_->header()));
    }
    fields_.resize(columns_.size());
    return Status::Ok();
  }
  // The row's key into *key; *all_null when every column of the key is null
  // (booleans are never null).
  Status Key(const RowView& row, std::vector<uint8_t>* key, bool* all_null) {
    *all_null = true;
    for (size_t k = 0; k < columns_.size(); ++k) {
      JET_RETURN_IF_ERROR(row.GetField(*columns_[k], &fields_[k]));
      *all_null = *all_null && fields_[k].is_null && columns_[k]->type() != ColumnType::kBoolean;
    }
    key->clear();
    Status s = encoder_.AppendKey(key_columns_, fields_, key);
    if (!s.ok()) return Status::Unsupported("index " + name_ + " cannot be rebuilt: " + s.message());
    return Status::Ok();
  }
  const PhysicalIndex& index() const { return index_; }

 private:
  Pager* pager_;
  const TableDef& table_;
  const PhysicalIndex& index_;
  std::string name_;
  IndexKeyEncoder encoder_;
  std::vector<const ColumnDef*> columns_;
  std::vector<KeyColumn> key_columns_;
  std::vector<Field> fields_;
};

// The row with the values of `columns` made null: their bytes taken out,
// their null-mask bits cleared, the rest as it was.
Status RowWithNulls(const Format& f, const TableDef& def, const uint8_t* data, size_t n,
                    const std::vector<uint16_t>& columns, std::vector<uint8_t>* out) {
  RowView view;
  JET_RETURN_IF_ERROR(view.Decode(f, def, data, n));
  std::vector<bool> nulled_slot(view.var_count(), false);
  std::vector<bool> present(view.column_count(), false);
  for (uint16_t k = 0; k < view.column_count(); ++k) present[k] = view.MaskBit(k);
  for (uint16_t number : columns) {
    const ColumnDef* c = def.ColumnByNumber(number);
    if (!c || c->fixed()) return Status::Internal("only a variable column's value is made null");
    if (number < present.size()) present[number] = false;
    if (c->var_index < nulled_slot.size()) nulled_slot[c->var_index] = true;
  }
  std::vector<uint8_t> fixed(data + f.row_count_size, data + view.fixed_end());
  std::vector<std::vector<uint8_t>> var_bytes(view.var_count());
  std::vector<const std::vector<uint8_t>*> vars(view.var_count(), nullptr);
  for (uint16_t i = 0; i < view.var_count(); ++i) {
    uint16_t start = 0, end = 0;
    if (nulled_slot[i] || !view.VarRange(i, &start, &end)) continue;
    var_bytes[i].assign(data + start, data + end);
    vars[i] = &var_bytes[i];
  }
  return AssembleRow(f, view.column_count(), fixed, vars, present, out);
}

// One index as its tree gives it: entries, or why the tree cannot be walked.
struct IndexProbe {
  Status walk;                      // ok when every page could be walked
  std::vector<uint32_t> rows;       // row pointers the entries name, in tree order
  std::string wrong_key;            // the first entry whose key is not its row's
};

// Walks the tree of `pi`; each entry's stored key is compared with the key
// computed from the row it names. A row that cannot be read or keyed (a
// character the encoder's tables lack) says nothing here: unreadable rows
// are losses of their own.
IndexProbe ProbeIndex(Pager* pager, const TableDef& def, const PhysicalIndex& pi) {
  IndexWalker walker = WalkIndex(pager, def.page, pi.root_page, "tree");
  std::vector<const ColumnDef*> columns;
  std::vector<KeyColumn> key_columns;
  for (const IndexColumn& ic : pi.columns) {
    const ColumnDef* col = def.ColumnByNumber(ic.column_number);
    if (!col) break;
    columns.push_back(col);
    key_columns.push_back(KeyColumnFor(*col, ic.ascending(), pager->header()));
  }
  const bool keyable = columns.size() == pi.columns.size() && !columns.empty();
  const IndexKeyEncoder encoder(pager->format());
  std::vector<uint8_t> key;
  std::vector<Field> fields(columns.size());
  IndexProbe probe;
  for (;;) {
    IndexEntry e;
    bool done = false;
    probe.walk = walker.Next(&e, &done);
    if (!probe.walk.ok() || done) break;
    probe.rows.push_back(e.row.ToU32());
    if (!keyable) continue;
    RowLocation loc;
    RowView row;
    if (!FetchRow(pager, e.row, &loc).ok() ||
        !row.Decode(pager->format(), def, loc.data(), loc.size()).ok())
      continue;
    bool read = true;
    for (size_t k = 0; read && k < columns.size(); ++k) read = row.GetField(*columns[k], &fields[k]).ok();
    if (!read || !probe.wrong_key.empty()) continue;
    key.clear();
    if (encoder.AppendKey(key_columns, fields, &key).ok() &&
        !std::equal(key.begin(), key.end(), e.key.begin(), e.key.end()))
      probe.wrong_key = "entry for " + DescribeRow(e.row) + " does not hold the row's key";
  }
  return probe;
}

void AddLoss(RepairPlan* plan, SalvageLoss::Code code, const std::string& table, std::string what,
             const uint8_t* row, size_t n, uint64_t rows) {
  SalvageLoss loss;
  loss.code = code;
  loss.table = table;
  loss.description = std::move(what);
  if (row) loss.row.assign(row, row + n);
  loss.rows = rows;
  plan->losses.push_back(std::move(loss));
}

// A salvage's second look at a table's kept rows: every index key is
// computed (a key the encoder cannot compute stops the salvage, as that
// index could not be written), and a row that would give a unique index a
// key it already holds is left out, its bytes kept. Null keys never clash.
Status PlanSalvagedRows(Pager* pager, const TableDef& def, RepairPlan* plan, TableRepair* t) {
  std::sort(t->dropped.begin(), t->dropped.end());
  std::sort(t->nulled.begin(), t->nulled.end());
  t->rebuild_index.assign(def.physical_indexes.size(), true);
  std::vector<std::unique_ptr<IndexKeyer>> keyers;
  for (size_t i = 0; i < def.physical_indexes.size(); ++i) {
    keyers.push_back(std::make_unique<IndexKeyer>(pager, def, def.physical_indexes[i],
                                                  IndexName(def, t->name, i)));
    JET_RETURN_IF_ERROR(keyers.back()->Init());
  }
  std::vector<std::unordered_set<std::string>> seen(keyers.size());
  std::vector<std::string> keys(keyers.size());
  std::vector<bool> counts(keyers.size());
  std::vector<uint32_t> duplicates;
  std::vector<uint8_t> key;
  uint64_t kept = 0;
  JET_RETURN_IF_ERROR(ForEachPlannedRow(pager, def, t, [&](RowPointer p, const uint8_t* data, size_t n) {
    RowView row;
    JET_RETURN_IF_ERROR(row.Decode(pager->format(), def, data, n));
    std::string clash;
    for (size_t i = 0; i < keyers.size(); ++i) {
      bool all_null = false;
      JET_RETURN_IF_ERROR(keyers[i]->Key(row, &key, &all_null));
      keys[i].assign(key.begin(), key.end());
      counts[i] = keyers[i]->index().unique() && !all_null;
      if (clash.empty() && counts[i] && seen[i].count(keys[i])) clash = IndexName(def, t->name, i);
    }
    if (!clash.empty()) {
      duplicates.push_back(p.ToU32());
      AddLoss(plan, SalvageLoss::kDuplicateKey, t->name,
              DescribeRow(p) + " left out: its key is already in unique index " + clash, data, n, 1);
      return Status::Ok();
    }
    for (size_t i = 0; i < keyers.size(); ++i)
      if (counts[i]) seen[i].insert(keys[i]);
    ++kept;
    return Status::Ok();
  }));
  t->dropped.insert(t->dropped.end(), duplicates.begin(), duplicates.end());
  std::sort(t->dropped.begin(), t->dropped.end());
  if (!t->system) {
    ++plan->user_tables;
    plan->rows_kept += kept;
  }
  return Status::Ok();
}

// The error table gets the permissions a user table of the source has
// (rows of MSysACEs with its id), so that whoever may read that table may
// read this one. None when the source has no user table or its permission
// rows are not found.
Status PlanErrorTablePermissions(Pager* pager, const Catalog& catalog, RepairPlan* plan) {
  int32_t model = 0;
  for (const CatalogEntry* e : catalog.Tables(false))
    if (model == 0) model = e->id;
  const CatalogEntry* aces = catalog.FindTable("MSysACEs");
  TableRepair* repair = nullptr;
  for (TableRepair& t : plan->tables)
    if (aces && t.table_page == aces->table_page()) repair = &t;
  if (model == 0 || !repair) return Status::Ok();
  TableDef def;
  JET_RETURN_IF_ERROR(ReadTableDef(pager, repair->table_page, &def));
  const ColumnDef* object = def.FindColumn("ObjectId");
  if (!object || !object->fixed() || object->type() != ColumnType::kLong) return Status::Ok();
  const uint32_t id = plan->error_table_page;
  std::vector<std::vector<uint8_t>> rows;
  bool taken = false;  // rows of an object gone long ago may hold the id
  JET_RETURN_IF_ERROR(ForEachPlannedRow(pager, def, repair, [&](RowPointer, const uint8_t* data, size_t n) {
    RowView row;
    Field field;
    if (!row.Decode(pager->format(), def, data, n).ok() || !row.GetField(*object, &field).ok() ||
        field.is_null || field.size != 4)
      return Status::Ok();
    const uint32_t value = GetU32(field.data);
    taken = taken || value == id;
    if (value != static_cast<uint32_t>(model)) return Status::Ok();
    std::vector<uint8_t> copy(data, data + n);
    PutU32(copy.data() + (field.data - data), id);
    rows.push_back(std::move(copy));
    return Status::Ok();
  }));
  if (taken) return Status::Ok();
  for (std::vector<uint8_t>& r : rows) repair->added.push_back(std::move(r));
  return Status::Ok();
}

// Where the error table's definition goes and its entry in the catalog.
Status PlanErrorTable(Pager* pager, const Catalog& catalog, RepairPlan* plan) {
  if (catalog.FindTable(kSalvageErrorTable))
    return Status::Unsupported(std::string("the database already holds a table ") +
                               kSalvageErrorTable + " (an earlier salvage's)");
  std::vector<uint32_t> table_pages;
  JET_RETURN_IF_ERROR(ListTablePages(pager, &table_pages));
  // The first page after the catalog's that no definition keeps.
  uint32_t page = kCatalogPage + 1;
  while (std::binary_search(table_pages.begin(), table_pages.end(), page)) ++page;
  plan->error_table_page = page;
  TableRepair* entries = nullptr;
  for (TableRepair& t : plan->tables)
    if (t.table_page == catalog.definition.page) entries = &t;
  if (!entries) return Status::Corrupt("the catalog lists no entry for itself");

  const Format& f = pager->format();
  const TableDef& def = catalog.definition;
  std::map<uint16_t, std::vector<uint8_t>> fields;
  auto put = [&](const char* column, std::vector<uint8_t> bytes) {
    if (const ColumnDef* c = def.FindColumn(column)) fields[c->number] = std::move(bytes);
  };
  auto u32 = [](uint32_t v) {
    std::vector<uint8_t> b(4);
    PutU32(b.data(), v);
    return b;
  };
  // Beside the other tables, owned by whoever owns a user table.
  int32_t parent = 0;
  std::vector<uint8_t> owner;
  for (const CatalogEntry* e : catalog.Tables(true)) {
    if (parent == 0) parent = e->parent_id;
    if (e->is_system() || !owner.empty()) continue;
    RowLocation loc;
    RowView row;
    Field field;
    const ColumnDef* c = def.FindColumn("Owner");
    if (c && FetchRow(pager, e->row, &loc).ok() &&
        row.Decode(f, def, loc.data(), loc.size()).ok() && row.GetField(*c, &field).ok() &&
        !field.is_null)
      owner.assign(field.data, field.data + field.size);
  }
  put("Id", u32(page));
  put("ParentId", u32(static_cast<uint32_t>(parent)));
  put("Flags", u32(0));
  std::vector<uint8_t> type(2);
  PutU16(type.data(), static_cast<uint16_t>(kObjectTypeTable));
  put("Type", type);
  const double now = std::chrono::duration<double, std::ratio<86400>>(
                         std::chrono::system_clock::now() - kDateTimeEpoch).count();
  std::vector<uint8_t> date(8);
  PutF64(date.data(), now);
  put("DateCreate", date);
  put("DateUpdate", date);
  if (!owner.empty()) put("Owner", owner);
  if (const ColumnDef* c = def.FindColumn("Name")) {
    LayoutColumn lc;
    lc.name = c->name;
    lc.flags2 = c->flags2;
    std::vector<uint8_t> name;
    JET_RETURN_IF_ERROR(EncodeText(f, lc, kSalvageErrorTable, &name));
    fields[c->number] = std::move(name);
  }
  std::vector<uint8_t> row;
  JET_RETURN_IF_ERROR(AssembleRowOfFields(f, def, fields, &row));
  entries->added.push_back(std::move(row));
  return PlanErrorTablePermissions(pager, catalog, plan);
}

}  // namespace

bool TableRepair::changed() const {
  if (pages_from_headers || salvage) return true;
  for (bool b : rebuild_index)
    if (b) return true;
  return false;
}

bool RepairPlan::Skips(uint32_t table_page) const {
  return std::binary_search(skipped_tables.begin(), skipped_tables.end(), table_page);
}

const TableRepair* RepairPlan::Find(uint32_t table_page) const {
  for (const TableRepair& t : tables)
    if (t.table_page == table_page) return t.changed() ? &t : nullptr;
  return nullptr;
}

Status PlanRepair(Pager* pager, RepairPlan* plan, RepairMode mode) {
  *plan = RepairPlan{};
  const bool salvage = mode == RepairMode::kSalvage;
  plan->salvage = salvage;
  std::vector<uint32_t> table_pages;
  JET_RETURN_IF_ERROR(ListTablePages(pager, &table_pages));
  Catalog catalog;
  JET_RETURN_IF_ERROR(Catalog::Read(pager, &catalog));
  std::map<uint32_t, std::string> names;
  std::set<uint32_t> system_tables;
  for (const CatalogEntry* e : catalog.Tables(true)) {
    names[e->table_page()] = e->name;
    if (e->is_system()) system_tables.insert(e->table_page());
  }
  std::vector<uint32_t> owners;
  JET_RETURN_IF_ERROR(ReadPageOwners(pager, &owners));
  auto note_loss = [plan](std::string what, uint64_t rows) {
    if (!plan->loss) plan->loss = RepairLoss{std::move(what), rows};
  };
  auto add_loss = [plan](SalvageLoss::Code code, const std::string& table, std::string what,
                         const uint8_t* row, size_t n, uint64_t rows) {
    AddLoss(plan, code, table, std::move(what), row, n, rows);
  };

  // The global map (bit set: page free) counts as evidence only when it
  // holds together: every page a table's map and header give to the table,
  // and every definition page, in use.
  std::vector<bool> global_free(pager->page_count(), false);
  bool global_sound = false;
  {
    UsageMap global;
    std::vector<uint32_t> free_pages;
    // Its bits run past the end of the file: pages not yet there are free.
    uint64_t past_end = 0;
    MappedPageOptions options;
    options.past_end = &past_end;
    auto note_free = [&](uint32_t p) {
      free_pages.push_back(p);
      return Status::Ok();
    };
    if (ReadUsageMap(pager, RowPointer{kGlobalUsageMapPage, 0}, &global).ok() &&
        ForEachMappedPage(pager, global, note_free, options).ok()) {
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
    pr.name = names.count(tp) ? names[tp] : "at " + PageText(tp);
    Status def_read = ReadTableDef(pager, tp, &pr.def);
    if (!def_read.ok()) {
      // A salvage copies the other tables; the catalog itself it cannot do without.
      if (!salvage || !def_read.IsDamage() || tp == catalog.definition.page) return def_read;
      plan->skipped_tables.push_back(tp);
      add_loss(SalvageLoss::kRowUnreadable, pr.name,
               "table left out with all its rows, its definition unreadable: " + def_read.message(),
               nullptr, 0, 0);
      continue;
    }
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
    t.system = system_tables.count(tp) > 0;
    t.salvage = salvage;
    t.rebuild_index.assign(def.physical_indexes.size(), false);
    auto table_loss = [&](std::string what, uint64_t rows) {
      t.lossy = true;
      t.rows_at_stake += rows;
      note_loss(std::move(what), rows);
    };
    std::vector<IndexProbe> indexes;
    for (const PhysicalIndex& pi : def.physical_indexes)
      indexes.push_back(ProbeIndex(pager, def, pi));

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
      const std::string what = PageText(page) + " holds rows its indexes name but is not a data page of the table";
      table_loss("table " + t.name + ": " + what, rows.size());
      if (salvage)
        for (uint32_t r : rows)
          add_loss(SalvageLoss::kRowUnreadable, t.name,
                   DescribeRow(RowPointer::FromU32(r)) + " lost: " + what, nullptr, 0, 1);
    }

    // A page the map lists that is all zeros now, unless the sound global
    // map says it was given up: whatever rows it held are gone, and no index
    // names them (those are losses of their own, below). A salvage says so.
    if (salvage) {
      for (uint32_t p : pr.mapped) {
        if (p >= owners.size() || owners[p] != kNoDataPage || named.count(p) ||
            (global_sound && global_free[p]))
          continue;
        PageRef ref;
        Status s = pager->Get(p, &ref);
        if (!s.ok() && !s.IsDamage()) return s;
        if (!s.ok() || std::any_of(ref->data(), ref->data() + ref->size(), [](uint8_t b) { return b != 0; }))
          continue;
        add_loss(SalvageLoss::kRowUnreadable, t.name,
                 PageText(p) + " of the table's map is all zeros: any rows it held are lost", nullptr,
                 0, 0);
      }
    }

    // The live rows, faults as losses.
    std::vector<uint32_t> live;
    WalkObserver observer;
    observer.fault = [&](const WalkFault& fault) -> Status {
      uint64_t at_stake = 1;
      if (fault.kind == WalkFault::Kind::kPageUnreadable) {
        auto it = named.find(fault.row.page);
        at_stake = it == named.end() ? 0 : it->second.size();
        if (salvage && at_stake == 0)
          add_loss(SalvageLoss::kRowUnreadable, t.name,
                   fault.status.message() + "; no index names a row on it", nullptr, 0, 0);
        if (salvage && at_stake > 0)
          for (uint32_t r : it->second)
            add_loss(SalvageLoss::kRowUnreadable, t.name,
                     DescribeRow(RowPointer::FromU32(r)) + " lost: " + fault.status.message(),
                     nullptr, 0, 1);
      } else if (salvage) {
        add_loss(SalvageLoss::kRowUnreadable, t.name, fault.status.message(), nullptr, 0, 1);
      }
      table_loss("table " + t.name + ": " + fault.status.message(), at_stake);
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
      if (s.ok() && row.size > MaxRowSize(pager->format()))
        s = Status::Corrupt("row of " + std::to_string(row.size) + " bytes cannot be placed");
      if (salvage) {
        // A row that does not decode is left out, its bytes kept; a value
        // that cannot be read is made null and the row kept.
        if (!s.ok()) {
          if (!s.IsDamage()) return s;
          t.dropped.push_back(row.pointer.ToU32());
          add_loss(SalvageLoss::kRowUndecodable, t.name,
                   DescribeRow(row.pointer) + " left out: " + s.message(), row.data, row.size, 1);
          continue;
        }
        for (const ColumnDef* c : long_values) {
          Field f;
          s = view.GetField(*c, &f);
          if (s.ok() && !f.is_null && f.size >= kLongValueRefSize)
            s = ReadLongValue(pager, f.data, f.size, &value);
          if (s.ok()) continue;
          if (!s.IsDamage()) return s;
          t.nulled.push_back({row.pointer.ToU32(), c->number});
          add_loss(SalvageLoss::kValueLost, t.name,
                   DescribeRow(row.pointer) + " kept with column " + c->name + " null: " + s.message(),
                   row.data, row.size, 0);
        }
        continue;
      }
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
    if (rows_losing_values > 0) table_loss(first_value_loss, rows_losing_values);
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
    if (salvage && tp == catalog.definition.page) {
      // The entries of the tables left out go with them.
      for (const CatalogEntry* e : catalog.Tables(true))
        if (plan->Skips(e->table_page())) t.dropped.push_back(e->row.ToU32());
    }
    if (salvage) JET_RETURN_IF_ERROR(PlanSalvagedRows(pager, def, plan, &t));
    plan->tables.push_back(std::move(t));
  }
  if (salvage && !plan->losses.empty()) JET_RETURN_IF_ERROR(PlanErrorTable(pager, catalog, plan));
  return Status::Ok();
}

Status ForEachPlannedRow(Pager* pager, const TableDef& table, const TableRepair* repair,
                         const LiveRowFn& fn) {
  if (!repair || !repair->changed()) return ForEachRowInWriteOrder(pager, table, fn);
  WalkObserver observer;
  // A salvage has listed what the walk cannot read among its losses.
  if (repair->salvage) observer.fault = [](const WalkFault&) { return Status::Ok(); };
  LiveRowWalk walk(pager, &table, ForeignPage::kSkip, observer);
  JET_RETURN_IF_ERROR(walk.Init(repair->data_pages));
  std::vector<uint16_t> nulled;
  std::vector<uint8_t> changed;
  for (;;) {
    LiveRow row;
    bool has_row = false;
    JET_RETURN_IF_ERROR(walk.Next(&row, &has_row));
    if (!has_row) break;
    const uint32_t at = row.pointer.ToU32();
    if (std::binary_search(repair->dropped.begin(), repair->dropped.end(), at)) continue;
    nulled.clear();
    for (auto it = std::lower_bound(repair->nulled.begin(), repair->nulled.end(),
                                    std::make_pair(at, uint16_t{0}));
         it != repair->nulled.end() && it->first == at; ++it)
      nulled.push_back(it->second);
    if (nulled.empty()) {
      JET_RETURN_IF_ERROR(fn(row.pointer, row.data, row.size));
      continue;
    }
    JET_RETURN_IF_ERROR(RowWithNulls(pager->format(), table, row.data, row.size, nulled, &changed));
    JET_RETURN_IF_ERROR(fn(row.pointer, changed.data(), changed.size()));
  }
  for (size_t k = 0; k < repair->added.size(); ++k)
    JET_RETURN_IF_ERROR(fn(RowPointer{0, static_cast<uint8_t>(k)}, repair->added[k].data(),
                           repair->added[k].size()));
  return Status::Ok();
}

Status ForEachRebuiltEntry(Pager* pager, const TableDef& table, const TableRepair& repair,
                           size_t index,
                           const std::function<Status(std::span<const uint8_t>, RowPointer)>& fn) {
  const PhysicalIndex& pi = table.physical_indexes[index];
  IndexKeyer keyer(pager, table, pi, IndexName(table, repair.name, index));
  JET_RETURN_IF_ERROR(keyer.Init());
  std::vector<uint8_t> key;
  return ForEachPlannedRow(pager, table, &repair, [&](RowPointer p, const uint8_t* data, size_t n) {
    RowView row;
    JET_RETURN_IF_ERROR(row.Decode(pager->format(), table, data, n));
    bool all_null = false;
    JET_RETURN_IF_ERROR(keyer.Key(row, &key, &all_null));
    if (pi.ignore_nulls() && all_null) return Status::Ok();
    return fn(key, p);
  });
}

Status ForEachPlannedEntry(Pager* pager, const TableDef& table, const TableRepair* repair,
                           size_t index,
                           const std::function<Status(std::span<const uint8_t>, RowPointer)>& fn) {
  if (repair && repair->rebuild_index[index])
    return ForEachRebuiltEntry(pager, table, *repair, index, fn);
  IndexWalker walker = WalkIndex(pager, table.page, table.physical_indexes[index].root_page,
                                 "index " + std::to_string(index) + " of table at page " +
                                     std::to_string(table.page));
  for (;;) {
    IndexEntry e;
    bool done = false;
    JET_RETURN_IF_ERROR(walker.Next(&e, &done));
    if (done) return Status::Ok();
    JET_RETURN_IF_ERROR(fn(e.key, e.row));
  }
}

}  // namespace jet
