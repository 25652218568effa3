// Where it is decided whether an index or its rows are the damaged side:
// each index's entries weighed against the rows and the other indexes,
// rows restored from an entry, rows lost to their indexes' contradiction.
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

// What a table's indexes say of each row, to weigh one index against the
// others.
class IndexWitnesses {
 public:
  IndexWitnesses(const TableDef& def, const std::vector<IndexProbe>& indexes,
                 const RowsFound& found)
      : def_(def), indexes_(indexes), found_(found) {}

  // Index j vouches for row r: its entry holds the live row's key, or it
  // names no row that is not live (and would have to).
  bool Agrees(size_t j, uint32_t r) const {
    const EntryProbe* e = indexes_[j].Find(r);
    return found_.Live(r) ? e && e->verdict == EntryVerdict::kAgrees
                          : !e && !def_.physical_indexes[j].ignore_nulls();
  }
  // Index j speaks against row r: its entry holds another key, or names a
  // row that is not live.
  bool Differs(size_t j, uint32_t r) const {
    const EntryProbe* e = indexes_[j].Find(r);
    return e && (!found_.Live(r) || e->verdict == EntryVerdict::kDiffers);
  }
  // Whether the intact indexes other than `i` vouch for every row index `i`
  // disagrees with or leaves out, and whether one of them speaks against a
  // row it disagrees with. A row is vouched for when another index names
  // it; but an entry speaks only for the columns its key covers, so a row
  // whose autonumber value is beyond the counter (a second witness against
  // it) and whose key index `i` disagrees with needs agreeing entries that
  // cover every column of that key.
  void Weigh(size_t i, const IndexDisagreement& d, bool* backed, bool* contradicted) const {
    *backed = true;
    *contradicted = false;
    const std::set<uint16_t> disputed = KeyColumns(i);
    const bool on_autonumber = std::any_of(disputed.begin(), disputed.end(), [&](uint16_t c) {
      const ColumnDef* col = def_.ColumnByNumber(c);
      return col && col->autonumber();
    });
    auto others = [&](uint32_t r, bool bad) {
      bool named = false;
      std::set<uint16_t> confirmed;
      for (size_t j = 0; j < indexes_.size(); ++j) {
        if (j == i || !indexes_[j].intact()) continue;
        if (Agrees(j, r)) {
          named = true;
          const std::set<uint16_t> covered = KeyColumns(j);
          confirmed.insert(covered.begin(), covered.end());
        }
        if (bad) *contradicted = *contradicted || Differs(j, r);
      }
      const bool by_column = bad && on_autonumber && found_.BeyondCounter(r);
      *backed = *backed && (by_column ? std::includes(confirmed.begin(), confirmed.end(),
                                                      disputed.begin(), disputed.end())
                                      : named);
    };
    for (uint32_t r : d.bad) others(r, true);
    for (uint32_t r : d.missed) others(r, false);
  }

 private:
  std::set<uint16_t> KeyColumns(size_t j) const {
    std::set<uint16_t> columns;
    for (const IndexColumn& ic : def_.physical_indexes[j].columns) columns.insert(ic.column_number);
    return columns;
  }

  const TableDef& def_;
  const std::vector<IndexProbe>& indexes_;
  const RowsFound& found_;
};

// Each index against the rows. A tree that cannot be walked in key order,
// or names a row twice, is rebuilt. Otherwise its entries that disagree
// with their rows (a key not the row's, a row not there) and the live rows
// it leaves out are weighed against the table's other indexes: when the
// others back the rows, or, where none speaks, the disagreeing entries sit
// on one index page while their rows lie on several data pages, the index
// is the damaged side and is rebuilt. Else the rows are: each is a loss.
void RepairPlanner::PlanIndexes(const TableProbe& probe, const std::vector<IndexProbe>& indexes,
                                const RowsFound& found, TableRepair* t) {
  const TableDef& def = probe.def;
  const IndexWitnesses witnesses(def, indexes, found);
  std::set<uint32_t> lost;
  for (size_t i = 0; i < indexes.size(); ++i) {
    const IndexProbe& ix = indexes[i];
    auto rebuild = [&](const std::string& why) {
      t->rebuild_index[i] = true;
      decisions_.Rebuilt("rebuilt: index " + def.IndexName(t->name, i) + " from rows, " + why);
    };
    if (!ix.intact()) {
      rebuild(ix.walk.message());
      continue;
    }
    const IndexDisagreement d = FindDisagreement(def, i, ix, found, witnesses, *t);
    if (d.bad.empty() && d.missed.empty()) continue;
    bool backed = false, contradicted = false;
    witnesses.Weigh(i, d, &backed, &contradicted);
    // One index page against rows on several data pages points at the
    // page, but only while some of its entries hold: when none does, a
    // definition that reads the rows wrongly says the same.
    const bool index_page_common = d.leaves.size() == 1 && d.data_pages.size() > 1 &&
                                   d.missed.empty() && d.bad.size() < ix.by_row.size();
    if (!contradicted && (backed || index_page_common)) {
      rebuild(d.first);
      // A row its entry contradicts whose own key another row holds would
      // stand twice in a unique index rebuilt from the rows: it is the
      // damaged side.
      const std::vector<uint32_t> taken = KeysTakenByOthers(def, i, d.bad, found);
      lost.insert(taken.begin(), taken.end());
      continue;
    }
    lost.insert(d.bad.begin(), d.bad.end());
    lost.insert(d.missed.begin(), d.missed.end());
  }
  LoseContradictedRows(def, indexes, found, lost, t);
}

// The entries of index `i` that disagree with their rows, and the live rows
// it leaves out, with the pages they sit on.
IndexDisagreement RepairPlanner::FindDisagreement(const TableDef& def, size_t i,
                                                  const IndexProbe& ix, const RowsFound& found,
                                                  const IndexWitnesses& witnesses,
                                                  const TableRepair& t) const {
  IndexDisagreement d;
  for (const EntryProbe& e : ix.by_row) {
    if (found.Damaged(e.row) || t.lost.count(e.row) || !witnesses.Differs(i, e.row)) continue;
    d.bad.push_back(e.row);
    d.leaves.insert(e.leaf);
    d.data_pages.insert(RowPointer::FromU32(e.row).page);
    if (d.first.empty())
      d.first = found.Live(e.row)
                    ? "entry for " + DescribeRow(RowPointer::FromU32(e.row)) +
                          " does not hold the row's key"
                    : DescribeRow(RowPointer::FromU32(e.row)) + " named, not a live row";
  }
  if (!def.physical_indexes[i].ignore_nulls())
    for (uint32_t r : found.live)
      if (!found.Damaged(r) && !ix.Find(r)) d.missed.push_back(r);
  if (d.first.empty() && !d.missed.empty())
    d.first = "live " + DescribeRow(RowPointer::FromU32(d.missed.front())) + " has no entry";
  return d;
}

// A salvage keeps a row that one index alone contradicts, on one number,
// with the number that index's entry holds: the key gives a number back
// exactly, and nothing else speaks against the row.
bool RepairPlanner::RestoreFromEntry(const TableDef& def, const std::vector<IndexProbe>& indexes,
                                     uint32_t r, TableRepair* t) {
  const IndexProbe* against = nullptr;
  size_t index = 0;
  for (size_t i = 0; i < indexes.size(); ++i) {
    if (!indexes[i].differing_keys.count(r)) continue;
    if (against) return false;
    against = &indexes[i];
    index = i;
  }
  const PhysicalIndex& pi = def.physical_indexes[index];
  if (!against || pi.columns.size() != 1) return false;
  const ColumnDef* col = def.ColumnByNumber(pi.columns[0].column_number);
  RowLocation loc;
  RowView row;
  Field field;
  TableRepair::Restored restored{r, 0, {}};
  if (!col || !col->fixed() || !IsSimpleKeyType(col->type()) ||
      col->type() == ColumnType::kBoolean ||
      !DecodeSimpleKey(col->type(), pi.columns[0].ascending(), against->differing_keys.at(r),
                       &restored.bytes)
           .ok() ||
      !FetchRow(pager_, RowPointer::FromU32(r), &loc).ok() ||
      !row.Decode(pager_->format(), def, loc.data(), loc.size()).ok() ||
      !row.GetField(*col, &field).ok() || field.is_null || field.size != restored.bytes.size())
    return false;
  restored.offset = static_cast<size_t>(field.data - loc.data());
  t->restored.push_back(std::move(restored));
  decisions_.Lose(t, t->name, SalvageLoss::kValueFromIndex,
                  DescribeRow(RowPointer::FromU32(r)) + " kept with column " + col->name +
                      " as index " + def.IndexName(t->name, index) +
                      " holds it: the row's value is contradicted by its entry",
                  {loc.data(), loc.size()}, 0);
  return true;
}

// Rows the indexes contradict: a loss each, with the keys their entries hold.
void RepairPlanner::LoseContradictedRows(const TableDef& def,
                                         const std::vector<IndexProbe>& indexes,
                                         const RowsFound& found, const std::set<uint32_t>& lost,
                                         TableRepair* t) {
  for (uint32_t r : lost) {
    if (t->lost.count(r)) continue;
    // A catalog row is not restored: the table it names is recovered from
    // its definition instead, under the name the catalog's index holds.
    if (salvage_ && found.Live(r) && def.page != catalog_.definition.page &&
        RestoreFromEntry(def, indexes, r, t))
      continue;
    const std::string what = "contradicted by the table's indexes" + EntryKeys(indexes, r);
    if (!found.Live(r)) {
      LoseRow(t, r, "named by the table's indexes, not a live row" + EntryKeys(indexes, r),
              SalvageLoss::kRowUnreadable);
      continue;
    }
    t->dropped.push_back(r);
    RowLocation loc;
    const bool read = FetchRow(pager_, RowPointer::FromU32(r), &loc).ok();
    decisions_.Lose(
        t, t->name, SalvageLoss::kRowUndecodable,
        DescribeRow(RowPointer::FromU32(r)) + " left out: " + what,
        read ? std::span<const uint8_t>(loc.data(), loc.size()) : std::span<const uint8_t>{}, 1);
  }
}

// "; entries: PrimaryKey 7f80000001..." for a row left out, so that a
// salvage's error table keeps the key values its indexes held.
std::string RepairPlanner::EntryKeys(const std::vector<IndexProbe>& indexes, uint32_t row) const {
  std::string out;
  for (const IndexProbe& ix : indexes) {
    auto it = ix.differing_keys.find(row);
    if (it == ix.differing_keys.end()) continue;
    out += out.empty() ? "; its index entries hold keys " : ", ";
    out += Hex(it->second);
  }
  return out;
}

// The summary names every index of the copy that holds keys as the
// source stored them where the encoder does not reproduce them: rebuilt
// with them, or copied whole over a key computed otherwise.
void RepairPlanner::NoteStoredKeysKept(const TableDef& def, const std::vector<IndexProbe>& indexes,
                                       const TableRepair& t) {
  size_t copied = 0;  // the index's number in the copy's definition
  for (size_t i = 0; i < indexes.size(); ++i) {
    if (!t.index_left_out.empty() && t.index_left_out[i]) continue;
    const IndexProbe& ix = indexes[i];
    const bool rebuilt = t.rebuild_index[copied++];
    if (ix.unverified.empty() || !(rebuilt || ix.unverified_differ)) continue;
    decisions_.Rebuilt("kept: " + std::to_string(ix.unverified.size()) + " keys of index " +
                       def.IndexName(t.name, i) +
                       " as the source stores them: " + ix.unverified_why);
  }
}

// A row lost: a compaction refuses, a salvage leaves it out and says why.
// An index whose entries named rows where they no longer are is rebuilt
// from the rows, which are where the pages holding them say.
void RepairPlanner::NoteMovedRows(const TableDef& def, const std::map<uint32_t, uint32_t>& moved,
                                  const std::vector<bool>& repointed, TableRepair* t) {
  if (moved.empty()) return;
  const auto& [named, holding] = *moved.begin();
  for (size_t i = 0; i < repointed.size(); ++i) {
    if (!repointed[i] || t->rebuild_index[i]) continue;
    t->rebuild_index[i] = true;
    decisions_.Rebuilt("rebuilt: index " + def.IndexName(t->name, i) +
                       " from rows, its entries name the rows of " + DescribePage(named) +
                       " where " + DescribePage(holding) + " holds them");
  }
}

// The rows of `bad` (live ones) whose key for the unique index `i`, as the
// encoder computes it from the row, another live row of the table holds.
std::vector<uint32_t> RepairPlanner::KeysTakenByOthers(const TableDef& def, size_t i,
                                                       const std::vector<uint32_t>& bad,
                                                       const RowsFound& found) {
  std::vector<uint32_t> taken;
  if (!def.physical_indexes[i].unique() || bad.empty()) return taken;
  RowKeys keys(pager_, def);
  std::set<std::vector<uint8_t>> others;
  std::vector<uint8_t> key;
  for (uint32_t r : found.live)
    if (!std::binary_search(bad.begin(), bad.end(), r) && keys.Key(i, r, &key)) others.insert(key);
  for (uint32_t r : bad)
    if (found.Live(r) && keys.Key(i, r, &key) && others.count(key)) taken.push_back(r);
  return taken;
}

}  // namespace jet::repair
