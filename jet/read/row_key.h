// The key an index gives a row, computed by the encoder from the row's
// values: one computation for the check of stored keys and for the repair
// (its probes of each entry, its rebuilt indexes, the salvage's keys).
#pragma once

#include <cstdint>
#include <vector>

#include "jet/base/status.h"
#include "jet/format/header.h"
#include "jet/format/index_key.h"
#include "jet/format/row.h"
#include "jet/format/table_def.h"

namespace jet {

class RowKeyer {
 public:
  RowKeyer(const Format& format, const Header& header, const TableDef& table,
           const PhysicalIndex& index);

  // False, with the number of the column in *missing, when the index names
  // a column the table does not have: no key can be computed.
  bool Init(uint16_t* missing);

  // The values of the key's columns in `row`, kept in fields(); *all_null
  // when every one is null (booleans are never null).
  Status Fields(const RowView& row, bool* all_null = nullptr);
  // The key of the values Fields() took, into *key.
  Status Key(std::vector<uint8_t>* key) const;

  const std::vector<const ColumnDef*>& columns() const { return columns_; }
  const std::vector<Field>& fields() const { return fields_; }
  const std::vector<KeyColumn>& key_columns() const { return key_columns_; }

 private:
  const Header& header_;
  const TableDef& table_;
  const PhysicalIndex& index_;
  IndexKeyEncoder encoder_;
  std::vector<const ColumnDef*> columns_;
  std::vector<KeyColumn> key_columns_;
  std::vector<Field> fields_;
};

}  // namespace jet
