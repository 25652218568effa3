// Long values: each reference in a row leads to rows on long-value pages
// (one, or a chain), reached once in the whole file, holding the declared
// length; the pages a table's values use are its long-value pages, and the
// column maps that list them must list them all.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "jet/check/findings.h"
#include "jet/check/page_owners.h"
#include "jet/check/row_bitmap.h"
#include "jet/format/row.h"
#include "jet/format/table_def.h"
#include "jet/read/pager.h"

namespace jet {

class LongValueCheck {
 public:
  LongValueCheck(Pager* pager, Findings* findings, PageOwners* owners);

  // Before a table's rows: its long-value pages are an object of their own.
  void BeginTable(uint32_t lv_object);
  // The long value a row's field refers to; findings go to `object` (the
  // table).
  void CheckField(uint32_t object, RowPointer row, const ColumnDef& col, const Field& field);
  // After the table's rows: the long-value columns' maps against the pages
  // the values use.
  void CheckMaps(const TableDef& def, uint32_t object);

 private:
  std::string FetchValueRow(RowPointer p, PageRef* page, std::span<const uint8_t>* bytes);

  Pager* pager_;
  const Format& format_;
  Findings* findings_;
  PageOwners* owners_;
  uint32_t lv_object_ = 0;
  RowBitmap rows_;  // long-value rows reached, whole file (each once)
  Bitmap pages_;    // long-value pages reached from this table's rows
  Bitmap map_bits_;
};

}  // namespace jet
