// What a compaction of a damaged source rebuilds and where it finds rows.
//
// Every structure is evidence: rows, index entries, usage maps, row counts
// and page headers speak about the same data, and the damaged side is the
// one the others contradict.
// - Pages: a table's data pages are the pages whose header names it, its
//   usage map a hint. A page the map leaves out holds rows of the table only
//   when something vouches for them: an intact index names a row there, or,
//   without an intact index, the definition's row count is short of the
//   map's rows by exactly theirs. Otherwise they are an earlier version's
//   (stale) and stay out. A page of another kind in the map is damage of the
//   map. A map that cannot be read, or marks pages past the end of the file,
//   must leave the definition's count reached: rows short are a loss.
// - Rows: a row whose bytes do not hold together (RowCheck), or that cannot
//   be read with its long values, is a loss. Deleted slots are never read.
// - Indexes: a tree that cannot be walked in key order or names a row twice
//   is rebuilt from the rows. Entries that disagree with their rows (a key
//   not the row's, a row not there) and live rows an index leaves out are
//   weighed against the table's other indexes: backed by them, or sitting
//   on one index page while the rows lie on several data pages, the index
//   is rebuilt; else the rows are the damaged side, a loss.
// Keys are computed from the encoder's tables alone: an entry whose row was
// damaged can reproduce a wrong code exactly, so codes are never learned
// from the entries of a database being repaired.
//
// The writer and the verification read a table's rows through
// ForEachPlannedRow, so both see the same set.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "jet/base/status.h"
#include "jet/format/index_key.h"
#include "jet/format/table_def.h"
#include "jet/read/live_rows.h"
#include "jet/read/pager.h"

namespace jet {

// Row pointer -> an index entry's key as the source stores it.
using StoredKeys = std::map<uint32_t, std::vector<uint8_t>>;

struct TableRepair {
  uint32_t table_page = 0;
  std::string name;
  bool system = false;  // a system table (the catalog's flag)
  // The map disagrees with the page headers: rows are read from
  // `data_pages` in page order (the primary key's order is not trusted).
  bool pages_from_headers = false;
  // Where the table's definition is when not at `table_page`: two
  // definition pages exchanged, each paired with the table its pages name.
  uint32_t definition_page = 0;
  std::vector<uint32_t> data_pages;  // ascending
  // Per physical index of the source's definition: left out of the copy (a
  // salvage that can neither key the index nor copy its broken tree).
  std::vector<bool> index_left_out;
  // Per logical index of the source's definition: kept as a plain index,
  // its relationship cut (the related table is not in the copy).
  std::vector<bool> relationship_cut;
  // Per physical index of the copy's definition (ReadPlannedTableDef).
  std::vector<bool> rebuild_index;
  // Per physical index of the source's definition: the keys a rebuild takes
  // as stored, of rows whose keys the encoder cannot compute or confirm
  // (from intact trees only).
  std::vector<StoredKeys> stored_keys;
  // Rows or values of this table a compaction cannot keep.
  bool lossy = false;
  std::set<uint32_t> lost;  // rows found lost so far, as the rest is weighed
  uint64_t rows_at_stake = 0;
  // A salvage reads every table from `data_pages`, passes over what cannot
  // be read, rebuilds every index from the rows, and changes these rows:
  bool salvage = false;
  std::vector<uint32_t> dropped;                      // rows left out, sorted
  std::vector<std::pair<uint32_t, uint16_t>> nulled;  // (row, column number) made null, sorted
  struct Restored {
    uint32_t row = 0;
    size_t offset = 0;           // of the fixed column's bytes in the row
    std::vector<uint8_t> bytes;  // the value its index entry holds
  };
  std::vector<Restored> restored;           // by row
  std::vector<std::vector<uint8_t>> added;  // rows the copy adds after the source's
  bool changed() const;
};

// What a salvage records of each loss: one row of the copy's error table.
struct SalvageLoss {
  enum Code : int32_t {
    kRowUnreadable = 1,    // the row's page or slot cannot be read: no bytes
    kRowUndecodable = 2,   // the row's bytes do not decode: kept in `row`
    kValueLost = 3,        // a long value unreadable: the row kept with it null
    kDuplicateKey = 4,     // the row would break a unique index: left out, bytes in `row`
    kRowNoLongerLive = 5,  // a row on a page outside the table's map that nothing vouches
                           // for (an earlier version's): left out, bytes in `row`; no loss
    kHeaderRebuilt = 6,    // the header page was damaged and is rebuilt from the other
                           // pages, with no password: no row lost, no table
    kIndexLeftOut = 7,     // an index whose keys cannot be computed and whose stored tree
                           // does not hold together: the copy's table has no such index
    kValueFromIndex = 8,   // a number its one index entry contradicts: the row kept with
                           // the entry's value, its bytes as they were in `row`
  };
  Code code = kRowUnreadable;
  std::string table;
  std::string description;
  std::vector<uint8_t> row;  // the row's bytes where there are any
  uint64_t rows = 0;         // rows this loss costs (0 or 1)
};

struct RepairLoss {
  std::string what;  // "table Ordini: data page 12 unreadable"
  uint64_t rows_at_stake = 0;
};

struct RepairPlan {
  std::vector<TableRepair> tables;
  std::vector<std::string> rebuilt;  // "rebuilt: index Ordini.PrimaryKey from rows, ..."
  std::optional<RepairLoss> loss;    // the first loss

  // A salvage's plan: every loss, and where the error table goes (0: none).
  bool salvage = false;
  std::vector<SalvageLoss> losses;
  uint32_t error_table_page = 0;
  // Tables whose definition a salvage cannot read: left out of the copy
  // with their catalog entries (sorted).
  std::vector<uint32_t> skipped_tables;
  bool Skips(uint32_t table_page) const;
  // The tables the copy holds but the error table (sorted): those the
  // catalog lists and can be read, and those a salvage recovers from
  // definitions no catalog row names.
  std::vector<uint32_t> table_pages;
  uint64_t user_tables = 0;
  uint64_t rows_kept = 0;  // of user tables

  // The repair of the table at `table_page`, or nullptr when it is read as is.
  const TableRepair* Find(uint32_t table_page) const;
};

enum class RepairMode {
  kLossless,  // a loss is named in `loss` and the copy is refused
  kSalvage,   // every loss is passed over and listed in `losses`
};

// Name of the table a salvage adds to the copy, one row per loss.
inline constexpr char kSalvageErrorTable[] = "MSysCompactError";

// Probes every table of the source (page headers, maps, index trees).
// Fails only when the source cannot be read at all; damage goes into the
// plan, after what `plan` already holds (a salvage's rebuilt header). A
// salvage also computes every index key of the kept rows: an index whose
// keys the encoder cannot compute is copied as stored when its tree holds
// together and agrees with the rows, else left out of the copy (a loss
// naming table, index and character).
Status PlanRepair(Pager* pager, RepairPlan* plan, RepairMode mode = RepairMode::kLossless);

// The definition of the table at `page` as the copy holds it: the source's,
// without the indexes `repair` leaves out (null: the source's as it is).
Status ReadPlannedTableDef(Pager* pager, uint32_t page, const TableRepair* repair, TableDef* out);

// Every live row of a table as a compaction copies it: as the write order
// says when `repair` is null or leaves the rows alone, else from the plan's
// data pages in page order. A salvage's rows as it changes them: dropped
// rows left out, nulled values null, restored values in place, added rows last (named by pointers
// on page 0, which holds no rows).
Status ForEachPlannedRow(Pager* pager, const TableDef& table, const TableRepair* repair,
                         const LiveRowFn& fn);

// The entries of physical index `index` computed from the table's live rows
// (ForEachPlannedRow): fn(key bytes, row pointer in the source). Rows the
// index leaves out (null keys of an index that ignores nulls) are skipped. A
// value the key encoder cannot key is kUnsupported naming table, index and
// the character or type.
Status ForEachRebuiltEntry(
    Pager* pager, const TableDef& table, const TableRepair& repair, size_t index,
    const std::function<Status(std::span<const uint8_t> key, RowPointer row)>& fn);

// The entries of physical index `index` as a compaction copies them: rebuilt
// from the rows (ForEachRebuiltEntry) when `repair` says so, else the
// source's tree in key order. fn as above.
Status ForEachPlannedEntry(
    Pager* pager, const TableDef& table, const TableRepair* repair, size_t index,
    const std::function<Status(std::span<const uint8_t> key, RowPointer row)>& fn);

}  // namespace jet
