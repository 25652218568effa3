// A table's physical indexes: each tree walks in order; its pages are its
// own and listed in its usage map; every entry names a live row of the table
// once, with the row's key where the key's types are simple; every live row
// has an entry (an index that ignores nulls leaves out rows whose key is all
// null).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "jet/base/bitmap.h"
#include "jet/check/check.h"
#include "jet/check/findings.h"
#include "jet/check/page_owners.h"
#include "jet/check/row_bitmap.h"
#include "jet/format/index_page.h"
#include "jet/format/row.h"
#include "jet/format/table_def.h"
#include "jet/read/pager.h"

namespace jet {

// A multiset of (row, key) pairs in constant space: their count and the
// sum of their 64-bit hashes, the same whatever order they are added in.
struct RowKeySum {
  uint64_t count = 0;
  uint64_t sum = 0;
  void Add(RowPointer row, std::span<const uint8_t> key);
  friend bool operator==(const RowKeySum&, const RowKeySum&) = default;
};

// What the rows check learned of a table, for the checks of its indexes.
struct TableRows {
  std::vector<uint32_t> data_pages;  // the table's data pages, ascending
  RowBitmap live;                    // its live rows (bits on data_pages only)
  // Per physical index: the rows due an entry, each with the simple part of
  // its key (SimpleKeyOfRow), when every live row was read whole
  // (keys_summed). Entries that sum to the same need no row fetched to
  // prove their keys; any other sum has each entry checked against its row.
  std::vector<RowKeySum> keys;
  bool keys_summed = false;
};

// The key part `pi` gives a decoded row from its leading columns of simple
// types (IsSimpleKeyType), up to the first column of another type or one
// that does not key.
void SimpleKeyOfRow(const TableDef& def, const PhysicalIndex& pi, const RowView& row,
                    std::vector<uint8_t>* key);
// Whether every column of `pi` is null in the row (such rows have no entry
// in an index that ignores nulls).
bool KeyColumnsNull(const TableDef& def, const PhysicalIndex& pi, const RowView& row);
// Adds a live row, read whole, to the sums of every index due its entry.
void SumRowKeys(const TableDef& def, RowPointer p, const RowView& row, TableRows* rows,
                std::vector<uint8_t>* scratch);

class IndexCheck {
 public:
  IndexCheck(Pager* pager, Findings* findings, PageOwners* owners,
             CheckObserver* observer = nullptr);

  // Physical index `index` of the table `def` (named `table_name`).
  void Check(const TableDef& def, const std::string& table_name, size_t index,
             const TableRows& rows);

 private:
  // A wrong entry or row: reported up to a limit, then only counted.
  void RowDamage(uint32_t page, std::string message);
  // Claims the index's usage map and reads its pages into map_bits_.
  void ReadUsageMap(const PhysicalIndex& pi);
  // Walks the tree (its pages into walked_, the rows it names into seen_);
  // true when the walk reached its end.
  bool CheckEntries(const TableDef& def, size_t index, const std::string& name,
                    const TableRows& rows);
  // Adds the entry to entry_keys_; false when its key is too short for
  // the part SimpleKeyOfRow gives a row.
  bool SumEntryKey(const TableDef& def, const PhysicalIndex& pi, const IndexEntry& e);
  // Each entry's key against its row, when the sums do not show them all
  // right: the tree walked again, its pages no longer claimed.
  void CheckKeysAgainstRows(const TableDef& def, size_t index, const std::string& name,
                            const TableRows& rows);
  // The checks of one entry (the first naming a live row) against its row.
  void CheckEntryAgainstRow(const TableDef& def, const PhysicalIndex& pi, const IndexEntry& e);
  // The entry's key against the key of its row's values (simple types only).
  void CheckSimpleKey(const TableDef& def, const PhysicalIndex& pi, const IndexEntry& e);
  void CheckEveryRowHasAnEntry(const TableDef& def, const PhysicalIndex& pi, const TableRows& rows);
  // The pages of the tree against those of its usage map.
  void CompareTreeWithUsageMap();
  bool KeyIsNull(const TableDef& def, const PhysicalIndex& index, RowPointer row);

  Pager* pager_;
  const Format& format_;
  Findings* findings_;
  PageOwners* owners_;
  CheckObserver* observer_;
  RowBitmap seen_;   // rows an entry names
  RowBitmap keyed_;  // rows whose entry was checked against them
  Bitmap walked_;    // pages of the tree
  Bitmap map_bits_;  // pages of the index's usage map
  std::vector<uint8_t> key_;
  RowKeySum entry_keys_;  // the entries', to set against the rows' sum
  bool entry_keys_short_ = false;
  // The index being checked: its findings' object and its wrong entries and rows.
  uint32_t object_ = 0;
  size_t row_reports_ = 0;
  uint64_t bad_rows_ = 0;
};

}  // namespace jet
