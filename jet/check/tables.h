// A table: its definition, the pages its owned-pages map marks (its data
// pages, each its own), its live rows (read by the one walk, faults reported
// rather than fatal) and the long values they refer to, its free-space map,
// and what its logical indexes name. The catalog is checked first, as a
// table whose rows list the others.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "jet/base/bitmap.h"
#include "jet/base/status.h"
#include "jet/check/check.h"
#include "jet/check/findings.h"
#include "jet/check/indexes.h"
#include "jet/check/long_values.h"
#include "jet/check/page_owners.h"
#include "jet/check/row_bitmap.h"
#include "jet/format/table_def.h"
#include "jet/read/catalog.h"
#include "jet/read/live_rows.h"
#include "jet/read/page_copies.h"
#include "jet/read/pager.h"
#include "jet/read/row_check.h"

namespace jet {

struct TableToCheck {
  uint32_t page = 0;
  std::string name;
  bool system = false;  // the catalog's flag
};

// A relationship: the table (object) whose index names another table's
// definition page.
struct Relation {
  uint32_t object;
  uint32_t table_page;
};

class TableCheck {
 public:
  TableCheck(Pager* pager, Findings* findings, PageOwners* owners, LongValueCheck* long_values,
             CheckObserver* observer = nullptr);

  // Checks the table's definition, pages and rows. *object is the table's
  // object in the findings; *readable is false when its definition is not
  // (damage, reported). For the catalog (`catalog`), an unreadable
  // definition or owned-pages map is an error, not a finding, and the
  // tables its rows list are kept (listed()).
  Status Check(const TableToCheck& entry, bool catalog, TableDef* def, uint32_t* object,
               bool* readable);
  // What Check learned of the last table's rows.
  const TableRows& rows() const { return rows_; }
  // After the table's indexes: each logical index names a physical one;
  // relationships are kept for the end (relations()).
  void CheckLogicalIndexes(const TableDef& def, uint32_t object, uint32_t page);

  std::vector<TableToCheck> TakeListed() { return std::move(listed_); }
  // Whether rows found outside the map of the table `object` belong to it:
  // for a table without indexes (whose entries would name them), when its
  // row count is short of the rows its map holds by exactly those rows.
  bool CountVouchesFor(uint32_t object, uint64_t rows_outside) const;
  const std::vector<Relation>& relations() const { return relations_; }

 private:
  Status CheckRows(const TableDef& def, uint32_t object, bool catalog, uint64_t* live_rows);
  // Clears what the last table's rows left.
  void StartRows(const TableDef& def, bool catalog);
  // What the walk over the table's rows reports to the check.
  WalkObserver WalkObserverFor(uint32_t object, uint64_t* live_rows);
  // A moved row's new place: a data page of the table no other row leads to.
  bool CheckNewPlace(uint32_t object, const LiveRow& row);
  void ClaimAhead(uint32_t object, RowPointer here, uint32_t page);
  void CheckRow(uint32_t object, const TableDef& def, const LiveRow& live, bool catalog);
  void CheckAutonumber(uint32_t object, const TableDef& def);
  void CheckFreeSpaceMap(const TableDef& def, uint32_t object);
  Status MovedRowFault(uint32_t object, const WalkFault& fault, uint64_t* live_rows);

  Pager* pager_;
  const Format& format_;
  Findings* findings_;
  PageOwners* owners_;
  LongValueCheck* long_values_;
  CheckObserver* observer_;
  // Per table, reused.
  TableRows rows_;
  Bitmap table_pages_;       // rows_.data_pages as bits
  RowBitmap moved_present_;  // moved rows' new places
  RowBitmap moved_reached_;  // new places a moved row leads to
  Bitmap map_bits_;          // scratch for usage maps
  // The catalog's.
  CatalogRowReader catalog_rows_;
  bool catalog_rows_ok_ = false;
  std::vector<TableToCheck> listed_;
  std::vector<Relation> relations_;
  // Per table checked, what CountVouchesFor needs.
  struct Counted {
    uint32_t row_count = 0;  // the definition's
    uint64_t live_rows = 0;  // the rows its map holds
    bool indexed = false;
  };
  std::unordered_map<uint32_t, Counted> counted_;
  // The table being checked.
  std::optional<RowCheck> row_check_;
  int64_t largest_autonumber_ = 0;
  std::vector<uint8_t> key_;  // scratch for the rows' keys
  PageCopies page_copies_;  // the table's data pages seen so far
  std::vector<std::pair<uint32_t, uint32_t>> page_twins_;  // (page, the earlier page it copies)
};

}  // namespace jet
