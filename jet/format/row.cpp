#include "jet/format/row.h"

#include <string>

#include "jet/base/coding.h"

namespace jet {

size_t FixedTypeSize(ColumnType type) {
  switch (type) {
    case ColumnType::kBoolean: return 0;
    case ColumnType::kByte: return 1;
    case ColumnType::kInteger: return 2;
    case ColumnType::kLong: return 4;
    case ColumnType::kCurrency: return 8;
    case ColumnType::kSingle: return 4;
    case ColumnType::kDouble: return 8;
    case ColumnType::kDateTime: return 8;
    case ColumnType::kGuid: return 16;
    case ColumnType::kDecimal: return 17;
    default: return 0;
  }
}

Status RowView::Decode(const Format& f, const TableDef& table, const uint8_t* row, size_t n) {
  format_ = &f;
  row_ = row;
  size_ = n;
  const size_t cs = f.row_count_size;
  if (n < cs) return Status::Corrupt("row of " + std::to_string(n) + " bytes is too short");
  column_count_ = cs == 1 ? row[0] : GetU16(row);
  const size_t mask_size = (static_cast<size_t>(column_count_) + 7) / 8;
  if (cs + mask_size > n)
    return Status::Corrupt("row's null mask for " + std::to_string(column_count_) +
                           " columns does not fit its " + std::to_string(n) + " bytes");
  mask_ = row + n - mask_size;
  var_count_ = 0;
  var_offsets_.clear();
  fixed_end_ = n - mask_size;
  var_table_start_ = n - mask_size;
  if (table.var_column_count == 0) return Status::Ok();

  if (f.IsJet4()) {
    if (cs + mask_size + 2 > n) return Status::Corrupt("row has no room for its variable count");
    var_count_ = GetU16(row + n - mask_size - 2);
    size_t table_size = 2 + 2 * (static_cast<size_t>(var_count_) + 1);
    if (cs + mask_size + table_size > n)
      return Status::Corrupt("row's variable offsets (" + std::to_string(var_count_) +
                             ") do not fit the row");
    var_table_start_ = n - mask_size - table_size;
    var_offsets_.resize(var_count_ + 1u);
    for (size_t i = 0; i <= var_count_; ++i)
      var_offsets_[i] = GetU16(row + n - mask_size - 4 - 2 * i);
  } else {
    var_count_ = row[n - mask_size - 1];
    // One jump byte per 256 bytes of row; the last may be unused.
    size_t jumps = (n - 1) / 256;
    size_t table_size = 1 + jumps + static_cast<size_t>(var_count_) + 1;
    if (cs + mask_size + table_size > n)
      return Status::Corrupt("row's variable offsets (" + std::to_string(var_count_) +
                             ") do not fit the row");
    const size_t col_ptr = n - mask_size - jumps - 2;  // first offset byte, going down
    var_table_start_ = col_ptr - var_count_;
    size_t used_jumps = jumps;
    if ((col_ptr - var_count_) / 256 < used_jumps) --used_jumps;
    var_offsets_.resize(var_count_ + 1u);
    size_t jumps_seen = 0;
    for (size_t i = 0; i <= var_count_; ++i) {
      while (jumps_seen < used_jumps && i == row[n - mask_size - 2 - jumps_seen]) ++jumps_seen;
      var_offsets_[i] = static_cast<uint16_t>(row[col_ptr - i] + 256 * jumps_seen);
    }
  }
  for (size_t i = 0; i <= var_count_; ++i) {
    if (var_offsets_[i] < cs || var_offsets_[i] > var_table_start_ ||
        (i > 0 && var_offsets_[i] < var_offsets_[i - 1]))
      return Status::Corrupt("row's variable offset " + std::to_string(i) + " (" +
                             std::to_string(var_offsets_[i]) + ") is out of order or range");
  }
  fixed_end_ = var_offsets_[0];
  return Status::Ok();
}

bool RowView::VarRange(uint16_t i, uint16_t* start, uint16_t* end) const {
  if (i >= var_count_) return false;
  *start = var_offsets_[i];
  *end = var_offsets_[i + 1];
  return true;
}

Status RowView::GetField(const ColumnDef& col, Field* out) const {
  Field fld;
  fld.bit = MaskBit(col.number);
  if (col.type() == ColumnType::kBoolean) {
    fld.is_null = false;
    *out = fld;
    return Status::Ok();
  }
  if (!fld.bit) {
    *out = fld;
    return Status::Ok();
  }
  if (col.fixed()) {
    size_t len = FixedTypeSize(col.type());
    if (len == 0) len = col.length;
    size_t start = format_->row_count_size + col.fixed_offset;
    if (start + len > fixed_end_)
      return Status::Corrupt("column \"" + col.name + "\" at offset " + std::to_string(start) +
                             " lies past the row's fixed part (" + std::to_string(fixed_end_) +
                             " bytes)");
    fld.data = row_ + start;
    fld.size = len;
    fld.is_null = false;
  } else {
    uint16_t s, e;
    if (!VarRange(col.var_index, &s, &e)) {
      *out = fld;  // written before the column existed
      return Status::Ok();
    }
    fld.data = row_ + s;
    fld.size = static_cast<size_t>(e - s);
    fld.is_null = false;
  }
  *out = fld;
  return Status::Ok();
}

}  // namespace jet
