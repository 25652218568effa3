// A table's live rows read from its pages: rows that do not hold together,
// values that cannot be read, rows short of the definition's count, stale
// rows, the autonumber counter, and a salvage's keys of what it keeps.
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

// Indexes a salvage cannot rebuild, a row's key neither computed nor kept
// as stored (its tree does not hold together): left out of the copy, each
// a loss. `rebuild_index` then speaks of the indexes the copy keeps.
void LeaveOutUnkeyableIndexes(const std::vector<Status>& unkeyable, Decisions* decisions,
                              TableRepair* t) {
  t->index_left_out.assign(unkeyable.size(), false);
  std::vector<bool> rebuild;
  for (size_t i = 0; i < unkeyable.size(); ++i) {
    if (unkeyable[i].ok()) {
      rebuild.push_back(true);
      continue;
    }
    t->index_left_out[i] = true;
    decisions->Lose(nullptr, t->name, SalvageLoss::kIndexLeftOut,
                    unkeyable[i].message() + "; its stored tree does not hold together: left out " +
                        "of the copy",
                    {}, 0);
  }
  t->rebuild_index = std::move(rebuild);
}

}  // namespace

// A salvage's second look at a table's kept rows: every index key is
// computed (or kept as stored, TableRepair::stored_keys), and a row that
// would give a unique index a key it already holds is left out, its bytes
// kept. Null keys never clash. Every index is rebuilt from the kept rows,
// but one holding a row whose key can be neither computed nor kept: the
// copy's table goes without it (LeaveOutUnkeyableIndexes).
Status PlanSalvagedRows(Pager* pager, const TableDef& def, RepairPlan* plan, Decisions* decisions,
                        TableRepair* t) {
  std::sort(t->dropped.begin(), t->dropped.end());
  std::sort(t->nulled.begin(), t->nulled.end());
  std::sort(
      t->restored.begin(), t->restored.end(),
      [](const TableRepair::Restored& a, const TableRepair::Restored& b) { return a.row < b.row; });
  t->rebuild_index.assign(def.physical_indexes.size(), true);
  std::vector<Status> unkeyable(def.physical_indexes.size());
  std::vector<std::unique_ptr<IndexKeyer>> keyers;
  for (size_t i = 0; i < def.physical_indexes.size(); ++i) {
    keyers.push_back(std::make_unique<IndexKeyer>(pager, def, def.physical_indexes[i],
                                                  def.IndexName(t->name, i), &t->stored_keys[i]));
    JET_RETURN_IF_ERROR(keyers.back()->Init());
  }
  std::vector<std::unordered_set<std::string>> seen(keyers.size());
  std::vector<std::string> keys(keyers.size());
  std::vector<bool> counts(keyers.size());
  std::vector<uint32_t> duplicates;
  std::vector<uint8_t> key;
  uint64_t kept = 0;
  JET_RETURN_IF_ERROR(
      ForEachPlannedRow(pager, def, t, [&](RowPointer p, const uint8_t* data, size_t n) {
        RowView row;
        JET_RETURN_IF_ERROR(row.Decode(pager->format(), def, data, n));
        std::string clash;
        for (size_t i = 0; i < keyers.size(); ++i) {
          bool all_null = false;
          counts[i] = false;
          if (!unkeyable[i].ok()) continue;
          Status keyed = keyers[i]->Key(p, row, &key, &all_null);
          if (keyed.code() == Status::Code::kUnsupported) {
            unkeyable[i] = keyed;
            continue;
          }
          JET_RETURN_IF_ERROR(keyed);
          keys[i].assign(key.begin(), key.end());
          counts[i] = keyers[i]->index().unique() && !all_null;
          if (clash.empty() && counts[i] && seen[i].count(keys[i]))
            clash = def.IndexName(t->name, i);
        }
        if (!clash.empty()) {
          duplicates.push_back(p.ToU32());
          decisions->Lose(nullptr, t->name, SalvageLoss::kDuplicateKey,
                          DescribeRow(p) + " left out: its key is already in unique index " + clash,
                          {data, n}, 1);
          return Status::Ok();
        }
        for (size_t i = 0; i < keyers.size(); ++i)
          if (counts[i]) seen[i].insert(keys[i]);
        ++kept;
        return Status::Ok();
      }));
  t->dropped.insert(t->dropped.end(), duplicates.begin(), duplicates.end());
  std::sort(t->dropped.begin(), t->dropped.end());
  LeaveOutUnkeyableIndexes(unkeyable, decisions, t);
  if (!t->system) {
    ++plan->user_tables;
    plan->rows_kept += kept;
  }
  return Status::Ok();
}

// Each live row on `pages`, whatever else the walk meets there.
Status RepairPlanner::ForEachRowOn(const TableDef& def, const std::vector<uint32_t>& pages,
                                   const std::function<void(const LiveRow&)>& fn) {
  if (pages.empty()) return Status::Ok();
  WalkObserver observer;
  observer.fault = [](const WalkFault&) { return Status::Ok(); };
  LiveRowWalk walk(pager_, &def, ForeignPage::kSkip, observer);
  JET_RETURN_IF_ERROR(walk.Init(pages));
  return walk.ForEach([&](const LiveRow& row) {
    fn(row);
    return Status::Ok();
  });
}

Status RepairPlanner::CountRows(const TableDef& def, const std::vector<uint32_t>& pages,
                                uint64_t* rows) {
  return ForEachRowOn(def, pages, [rows](const LiveRow&) { ++*rows; });
}

// A salvage records the rows it leaves out on stale pages, bytes and all.
Status RepairPlanner::RecordStaleRows(const TableDef& def, const std::vector<uint32_t>& pages,
                                      TableRepair* t) {
  return ForEachRowOn(def, pages, [&](const LiveRow& row) {
    decisions_.Record(
        t->name, SalvageLoss::kRowNoLongerLive,
        DescribeRow(row.pointer) +
            " left out: no longer live (outside the table's map, nothing vouches for it)",
        {row.data, row.size});
  });
}

// The live rows, read from the plan's data pages: a page or row that cannot
// be read, a row whose bytes do not hold together, a long value that cannot
// be read, and rows the definition counts that the pages do not hold (when
// the map cannot say which pages are the table's) are losses.
Status RepairPlanner::PlanRows(const TableProbe& probe, const std::vector<IndexProbe>& indexes,
                               const NamedRows& named, TableRepair* t, RowsFound* found) {
  const TableDef& def = probe.def;
  WalkObserver observer;
  observer.fault = [&](const WalkFault& fault) -> Status {
    if (fault.kind != WalkFault::Kind::kPageUnreadable) {
      LoseRow(t, fault.row.ToU32(), fault.status.message(), SalvageLoss::kRowUnreadable);
      return Status::Ok();
    }
    auto it = named.find(fault.row.page);
    if (it == named.end()) {
      decisions_.Lose(t, t->name, SalvageLoss::kRowUnreadable,
                      fault.status.message() + "; no index names a row on it", {}, 0);
      return Status::Ok();
    }
    for (uint32_t r : it->second)
      LoseRow(t, r, fault.status.message(), SalvageLoss::kRowUnreadable);
    return Status::Ok();
  };
  LiveRowWalk walk(pager_, &def, ForeignPage::kSkip, observer);
  JET_RETURN_IF_ERROR(walk.Init(t->data_pages));
  std::vector<const ColumnDef*> long_values;
  for (const ColumnDef& c : def.columns)
    if (c.is_long_value()) long_values.push_back(&c);
  RowCheck check(pager_, def);
  std::string value;
  JET_RETURN_IF_ERROR(walk.ForEach([&](const LiveRow& row) {
    const uint32_t at = row.pointer.ToU32();
    found->live.push_back(at);
    // Every value must be there: a row is kept whole or not at all.
    RowView view;
    Status s = check.Check(row.data, row.size, &view);
    if (s.ok() && row.size > MaxRowSize(pager_->format()))
      s = Status::Corrupt("row of " + std::to_string(row.size) + " bytes cannot be placed");
    if (!s.ok()) {
      if (!s.IsDamage()) return s;
      found->damaged.push_back(at);
      t->dropped.push_back(at);
      decisions_.Lose(
          t, t->name, SalvageLoss::kRowUndecodable,
          DescribeRow(row.pointer) + " left out: " + s.message() + EntryKeys(indexes, at),
          {row.data, row.size}, 1);
      return Status::Ok();
    }
    int64_t autonumber = 0;
    NoteAutonumber(def, view, &autonumber);
    if (autonumber > static_cast<int64_t>(def.autonumber))
      found->beyond_counter.emplace_back(at, autonumber);
    for (const ColumnDef* c : long_values) {
      Field f;
      s = view.GetField(*c, &f);
      if (s.ok() && !f.is_null && f.size >= kLongValueRefSize)
        s = ReadLongValue(pager_, f.data, f.size, &value);
      if (s.ok()) continue;
      if (!s.IsDamage()) return s;
      // A salvage keeps the row with that value null; a compaction cannot.
      t->nulled.push_back({at, c->number});
      decisions_.Lose(
          t, t->name, SalvageLoss::kValueLost,
          DescribeRow(row.pointer) + " kept with column " + c->name + " null: " + s.message(),
          {row.data, row.size}, salvage_ ? 0 : 1);
      if (!salvage_) break;
    }
    return Status::Ok();
  }));
  std::sort(found->live.begin(), found->live.end());
  std::sort(found->damaged.begin(), found->damaged.end());
  std::sort(found->beyond_counter.begin(), found->beyond_counter.end());
  LoseRowsShortOfTheCount(probe, found->live.size(), t);
  return Status::Ok();
}

// Rows the definition counts that the pages read do not hold, where the
// map cannot say which pages are the table's (unreadable, or marking pages
// past the end) or the pages were read from their headers.
void RepairPlanner::LoseRowsShortOfTheCount(const TableProbe& probe, uint64_t read,
                                            TableRepair* t) {
  const TableDef& def = probe.def;
  // A system table's count runs high in healthy files, but no healthy map
  // marks pages past the end: short of the count there, rows went with them.
  if ((!probe.map_read || probe.map_past_end > 0) && read < def.row_count)
    decisions_.Lose(t, t->name, SalvageLoss::kRowUnreadable,
                    "the definition counts " + std::to_string(def.row_count) +
                        " rows, its pages hold " + std::to_string(read) +
                        ": rows missing with the pages of its map",
                    {}, def.row_count - read);
  // Pages read from their headers rather than the map, and nothing lost
  // so far: the definition's count is the witness that no rows went missing.
  else if (t->pages_from_headers && !t->lossy && read < def.row_count)
    decisions_.Lose(t, t->name, SalvageLoss::kRowUnreadable,
                    "the definition counts " + std::to_string(def.row_count) +
                        " rows, the pages whose header names the table hold " +
                        std::to_string(read) + ": rows missing",
                    {}, def.row_count - read);
}

// The writer records the largest autonumber value the copy's rows hold, as
// the platform does: above the counter only where a kept row holds it.
void RepairPlanner::NoteAutonumberRaised(const TableDef& def, const RowsFound& found,
                                         const TableRepair& t) {
  int64_t largest = 0;
  for (const auto& [row, value] : found.beyond_counter) {
    const bool restored =
        std::any_of(t.restored.begin(), t.restored.end(),
                    [r = row](const TableRepair::Restored& v) { return v.row == r; });
    if (!t.lost.count(row) && !restored &&
        std::find(t.dropped.begin(), t.dropped.end(), row) == t.dropped.end())
      largest = std::max(largest, value);
  }
  if (largest > 0)
    decisions_.Rebuilt("rebuilt: autonumber value of table " + t.name + " from its rows (" +
                       std::to_string(def.autonumber) + ", its column holds " +
                       std::to_string(largest) + ")");
}

void RepairPlanner::LoseRow(TableRepair* t, uint32_t row, const std::string& why,
                            SalvageLoss::Code code) {
  if (!t->lost.insert(row).second) return;
  decisions_.Lose(t, t->name, code, DescribeRow(RowPointer::FromU32(row)) + " lost: " + why, {}, 1);
}

}  // namespace jet::repair
