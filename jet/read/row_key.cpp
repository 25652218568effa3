#include "jet/read/row_key.h"

namespace jet {

RowKeyer::RowKeyer(const Format& format, const Header& header, const TableDef& table,
                   const PhysicalIndex& index)
    : header_(header), table_(table), index_(index), encoder_(format) {}

bool RowKeyer::Init(uint16_t* missing) {
  columns_.clear();
  key_columns_.clear();
  for (const IndexColumn& ic : index_.columns) {
    const ColumnDef* col = table_.ColumnByNumber(ic.column_number);
    if (!col) {
      *missing = ic.column_number;
      return false;
    }
    columns_.push_back(col);
    key_columns_.push_back(KeyColumnFor(*col, ic.ascending(), header_));
  }
  fields_.resize(columns_.size());
  return true;
}

Status RowKeyer::Fields(const RowView& row, bool* all_null) {
  bool none = true;
  for (size_t k = 0; k < columns_.size(); ++k) {
    JET_RETURN_IF_ERROR(row.GetField(*columns_[k], &fields_[k]));
    none = none && fields_[k].is_null && columns_[k]->type() != ColumnType::kBoolean;
  }
  if (all_null) *all_null = none;
  return Status::Ok();
}

Status RowKeyer::Key(std::vector<uint8_t>* key) const {
  key->clear();
  return encoder_.AppendKey(key_columns_, fields_, key);
}

}  // namespace jet
