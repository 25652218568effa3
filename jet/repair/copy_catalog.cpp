// The rows the copy adds to the catalog: a recovered table's row and
// permissions, the salvage's error table, and relationships cut where the
// related table is not in the copy.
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

// A table the copy adds gets the permissions a user table of the source has
// (rows of MSysACEs with its id), so that whoever may read that table may
// read this one. None when the source has no user table or its permission
// rows are not found.
Status PlanNewTablePermissions(Pager* pager, const Catalog& catalog, RepairPlan* plan,
                               uint32_t id) {
  int32_t model = 0;  // the first user table's id
  for (const CatalogEntry* e : catalog.Tables(false)) {
    if (e->id == 0) continue;
    model = e->id;
    break;
  }
  const CatalogEntry* aces = catalog.FindTable("MSysACEs");
  TableRepair* repair = nullptr;
  for (TableRepair& t : plan->tables)
    if (aces && t.table_page == aces->table_page()) repair = &t;
  if (model == 0 || !repair) return Status::Ok();
  TableDef def;
  JET_RETURN_IF_ERROR(ReadTableDefAs(pager, repair->table_page, repair->definition_page, &def));
  const ColumnDef* object = def.FindColumn("ObjectId");
  if (!object || !object->fixed() || object->type() != ColumnType::kLong) return Status::Ok();
  std::vector<std::vector<uint8_t>> rows;
  bool taken = false;  // rows of an object gone long ago may hold the id
  JET_RETURN_IF_ERROR(
      ForEachPlannedRow(pager, def, repair, [&](RowPointer, const uint8_t* data, size_t n) {
        RowView row;
        Field field;
        if (!row.Decode(pager->format(), def, data, n).ok() ||
            !row.GetField(*object, &field).ok() || field.is_null || field.size != 4)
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

}  // namespace

// A table the copy adds (the error table, a table recovered from its
// definition): its entry in the catalog, beside the other tables, owned by
// whoever owns a user table, and its permissions.
Status PlanNewTable(Pager* pager, const Catalog& catalog, RepairPlan* plan, const std::string& name,
                    uint32_t page, uint32_t flags) {
  TableRepair* entries = nullptr;
  for (TableRepair& t : plan->tables)
    if (t.table_page == catalog.definition.page) entries = &t;
  if (!entries) return Status::Corrupt("the catalog lists no entry for itself");

  const Format& f = pager->format();
  const TableDef& def = catalog.definition;
  std::map<uint16_t, std::vector<uint8_t>> fields;
  // A column whose size is not its value's: the catalog's definition is
  // damaged (a bit of a column's type), and holds no row of ours.
  Status misfit;
  auto put = [&](const char* column, std::vector<uint8_t> bytes) {
    const ColumnDef* c = def.FindColumn(column);
    if (!c) return;
    if (c->fixed() && FixedTypeSize(c->type()) != bytes.size() && misfit.ok())
      misfit = Status::Corrupt("the catalog's column " + c->name + " holds " +
                               std::to_string(FixedTypeSize(c->type())) + " bytes, not " +
                               std::to_string(bytes.size()) + ": its definition is damaged");
    fields[c->number] = std::move(bytes);
  };
  auto u32 = [](uint32_t v) {
    std::vector<uint8_t> b(4);
    PutU32(b.data(), v);
    return b;
  };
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
  put("Flags", u32(flags));
  std::vector<uint8_t> type(2);
  PutU16(type.data(), static_cast<uint16_t>(kObjectTypeTable));
  put("Type", type);
  const double now = std::chrono::duration<double, std::ratio<86400>>(
                         std::chrono::system_clock::now() - kDateTimeEpoch)
                         .count();
  std::vector<uint8_t> date(8);
  PutF64(date.data(), now);
  put("DateCreate", date);
  put("DateUpdate", date);
  if (!owner.empty()) put("Owner", owner);
  if (const ColumnDef* c = def.FindColumn("Name")) {
    LayoutColumn lc;
    lc.name = c->name;
    lc.flags2 = c->flags2;
    std::vector<uint8_t> encoded;
    JET_RETURN_IF_ERROR(EncodeText(f, pager->header().code_page, lc, name, &encoded));
    fields[c->number] = std::move(encoded);
  }
  JET_RETURN_IF_ERROR(misfit);
  std::vector<uint8_t> row;
  JET_RETURN_IF_ERROR(AssembleRowOfFields(f, def, fields, &row));
  entries->added.push_back(std::move(row));
  return PlanNewTablePermissions(pager, catalog, plan, page);
}

// Where the error table's definition goes: the first page after the
// catalog's that no table of the copy keeps.
Status PlanErrorTable(Pager* pager, const Catalog& catalog, RepairPlan* plan) {
  if (catalog.FindTable(kSalvageErrorTable))
    return Status::Unsupported(std::string("the database already holds a table ") +
                               kSalvageErrorTable + " (an earlier salvage's)");
  uint32_t page = kCatalogPage + 1;
  while (std::binary_search(plan->table_pages.begin(), plan->table_pages.end(), page)) ++page;
  plan->error_table_page = page;
  return PlanNewTable(pager, catalog, plan, kSalvageErrorTable, page, 0);
}

// A relationship whose related table the copy lacks (left out, or listed
// by no catalog row) would name a table that is not there: the copy keeps
// its index as a plain one. No row depends on it.
Status RepairPlanner::CutRelationshipsToMissingTables() {
  const std::vector<uint32_t>& copied = plan_->table_pages;
  for (TableRepair& t : plan_->tables) {
    TableDef def;
    JET_RETURN_IF_ERROR(ReadTableDefAs(pager_, t.table_page, t.definition_page, &def));
    t.relationship_cut.assign(def.logical_indexes.size(), false);
    for (size_t i = 0; i < def.logical_indexes.size(); ++i) {
      const LogicalIndex& li = def.logical_indexes[i];
      if (!li.foreign() || li.rel_table_page == 0 ||
          std::binary_search(copied.begin(), copied.end(), li.rel_table_page))
        continue;
      t.relationship_cut[i] = true;
      decisions_.Rebuilt("rebuilt: index " + t.name + "." + li.name +
                         " kept without its relationship: the table at " +
                         DescribePage(li.rel_table_page) + " is not in the copy");
    }
  }
  return Status::Ok();
}

}  // namespace jet::repair
