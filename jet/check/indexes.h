// A table's physical indexes: each tree walks in order; its pages are its
// own and listed in its usage map; every entry names a live row of the table
// once, with the row's key where the key's types are simple; every live row
// has an entry (an index that ignores nulls leaves out rows whose key is all
// null).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "jet/base/bitmap.h"
#include "jet/check/check.h"
#include "jet/check/findings.h"
#include "jet/check/page_owners.h"
#include "jet/check/row_bitmap.h"
#include "jet/format/index_page.h"
#include "jet/format/table_def.h"
#include "jet/read/pager.h"

namespace jet {

// What the rows check learned of a table, for the checks of its indexes.
struct TableRows {
  std::vector<uint32_t> data_pages;  // the table's data pages, ascending
  RowBitmap live;                    // its live rows (bits on data_pages only)
};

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
  Bitmap walked_;    // pages of the tree
  Bitmap map_bits_;  // pages of the index's usage map
  std::vector<uint8_t> key_;
  // The index being checked: its findings' object and its wrong entries and rows.
  uint32_t object_ = 0;
  size_t row_reports_ = 0;
  uint64_t bad_rows_ = 0;
};

}  // namespace jet
