#include "jet/repair/plan.h"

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
#include "jet/repair/evidence.h"
#include "jet/repair/planner.h"
#include "jet/repair/row_key.h"
#include "jet/repair/row_order.h"
#include "jet/write/table_layout.h"

namespace jet {

using repair::IndexKeyer;
using repair::ReadTableDefAs;

namespace {

bool AnyFlagged(const std::vector<bool>& flags) {
  return std::find(flags.begin(), flags.end(), true) != flags.end();
}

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

// The stored keys kept for physical index `index` of the copy's definition
// (the source's, but the indexes left out), or null.
const StoredKeys* StoredKeysOf(const TableRepair& repair, size_t index) {
  for (size_t i = 0; i < repair.stored_keys.size(); ++i) {
    if (i < repair.index_left_out.size() && repair.index_left_out[i]) continue;
    if (index-- == 0) return &repair.stored_keys[i];
  }
  return nullptr;
}

}  // namespace

bool TableRepair::changed() const {
  return pages_from_headers || salvage || definition_page != 0 || AnyFlagged(relationship_cut) ||
         AnyFlagged(rebuild_index);
}

bool RepairPlan::Skips(uint32_t table_page) const {
  return std::binary_search(skipped_tables.begin(), skipped_tables.end(), table_page);
}

Status ReadPlannedTableDef(Pager* pager, uint32_t page, const TableRepair* repair, TableDef* out) {
  if (!repair) return ReadTableDef(pager, page, out);
  JET_RETURN_IF_ERROR(ReadTableDefAs(pager, page, repair->definition_page, out));
  if (AnyFlagged(repair->relationship_cut)) {
    const TableDef source = std::move(*out);
    JET_RETURN_IF_ERROR(
        source.WithoutRelationships(pager->format(), repair->relationship_cut, out));
  }
  if (AnyFlagged(repair->index_left_out)) {
    const TableDef source = std::move(*out);
    JET_RETURN_IF_ERROR(
        source.WithoutPhysicalIndexes(pager->format(), repair->index_left_out, out));
  }
  return Status::Ok();
}

const TableRepair* RepairPlan::Find(uint32_t table_page) const {
  for (const TableRepair& t : tables)
    if (t.table_page == table_page) return t.changed() ? &t : nullptr;
  return nullptr;
}

Status PlanRepair(Pager* pager, RepairPlan* plan, RepairMode mode) {
  return repair::RepairPlanner(pager, plan, mode).Run();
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
  JET_RETURN_IF_ERROR(walk.ForEach([&](const LiveRow& row) {
    const uint32_t at = row.pointer.ToU32();
    if (std::binary_search(repair->dropped.begin(), repair->dropped.end(), at)) return Status::Ok();
    nulled.clear();
    for (auto it = std::lower_bound(repair->nulled.begin(), repair->nulled.end(),
                                    std::make_pair(at, uint16_t{0}));
         it != repair->nulled.end() && it->first == at; ++it)
      nulled.push_back(it->second);
    auto restored =
        std::lower_bound(repair->restored.begin(), repair->restored.end(), at,
                         [](const TableRepair::Restored& v, uint32_t r) { return v.row < r; });
    const bool restore = restored != repair->restored.end() && restored->row == at;
    if (nulled.empty() && !restore) return fn(row.pointer, row.data, row.size);
    if (nulled.empty()) changed.assign(row.data, row.data + row.size);
    else
      JET_RETURN_IF_ERROR(
          RowWithNulls(pager->format(), table, row.data, row.size, nulled, &changed));
    // Fixed columns keep their offsets when variable values go null.
    for (; restore && restored != repair->restored.end() && restored->row == at; ++restored)
      std::copy(restored->bytes.begin(), restored->bytes.end(),
                changed.begin() + static_cast<std::ptrdiff_t>(restored->offset));
    return fn(row.pointer, changed.data(), changed.size());
  }));
  for (size_t k = 0; k < repair->added.size(); ++k)
    JET_RETURN_IF_ERROR(fn(RowPointer{0, static_cast<uint8_t>(k)}, repair->added[k].data(),
                           repair->added[k].size()));
  return Status::Ok();
}

Status ForEachRebuiltEntry(Pager* pager, const TableDef& table, const TableRepair& repair,
                           size_t index,
                           const std::function<Status(std::span<const uint8_t>, RowPointer)>& fn) {
  const PhysicalIndex& pi = table.physical_indexes[index];
  IndexKeyer keyer(pager, table, pi, table.IndexName(repair.name, index),
                   StoredKeysOf(repair, index));
  JET_RETURN_IF_ERROR(keyer.Init());
  std::vector<uint8_t> key;
  return ForEachPlannedRow(pager, table, &repair, [&](RowPointer p, const uint8_t* data, size_t n) {
    RowView row;
    JET_RETURN_IF_ERROR(row.Decode(pager->format(), table, data, n));
    bool all_null = false;
    JET_RETURN_IF_ERROR(keyer.Key(p, row, &key, &all_null));
    if (pi.ignore_nulls() && all_null) return Status::Ok();
    return fn(key, p);
  });
}

Status ForEachPlannedEntry(Pager* pager, const TableDef& table, const TableRepair* repair,
                           size_t index,
                           const std::function<Status(std::span<const uint8_t>, RowPointer)>& fn) {
  if (repair && repair->rebuild_index[index])
    return ForEachRebuiltEntry(pager, table, *repair, index, fn);
  IndexWalker walker = WalkIndex(
      pager, table.page, table.physical_indexes[index].root_page,
      "index " + std::to_string(index) + " of table at page " + std::to_string(table.page));
  for (;;) {
    IndexEntry e;
    bool done = false;
    JET_RETURN_IF_ERROR(walker.Next(&e, &done));
    if (done) return Status::Ok();
    // A salvage copies an index as stored without the rows it leaves out.
    if (repair && std::binary_search(repair->dropped.begin(), repair->dropped.end(), e.row.ToU32()))
      continue;
    JET_RETURN_IF_ERROR(fn(e.key, e.row));
  }
}

}  // namespace jet
