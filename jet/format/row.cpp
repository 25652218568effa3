#include "jet/format/row.h"

#include <algorithm>
#include <string>

#include "jet/base/coding.h"

namespace jet {

namespace {

// Jet 3 offsets are one byte each. A row over 256 bytes keeps one jump byte
// per 256 bytes of the whole row (jump bytes included); jump k holds the
// number of the first variable column at or past 256 * (k + 1), and is in
// use only when the variable data reaches that far.
size_t Jet3JumpCount(size_t row_size) { return (row_size - 1) / 256; }
size_t Jet3JumpsInUse(size_t jumps, size_t data_end) { return std::min(jumps, data_end / 256); }

}  // namespace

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
    size_t jumps = Jet3JumpCount(n);
    size_t table_size = 1 + jumps + static_cast<size_t>(var_count_) + 1;
    if (cs + mask_size + table_size > n)
      return Status::Corrupt("row's variable offsets (" + std::to_string(var_count_) +
                             ") do not fit the row");
    const size_t col_ptr = n - mask_size - jumps - 2;  // first offset byte, going down
    var_table_start_ = col_ptr - var_count_;
    const size_t used_jumps = Jet3JumpsInUse(jumps, var_table_start_);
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

namespace {

void PutCount(const Format& f, size_t n, std::vector<uint8_t>* row) {
  if (f.row_count_size == 1) {
    row->push_back(static_cast<uint8_t>(n));
  } else {
    uint8_t b[2];
    PutU16(b, static_cast<uint16_t>(n));
    row->insert(row->end(), b, b + 2);
  }
}

// The variable offsets, last first, then the variable count. `offsets`
// holds one entry per variable column and the end of the variable data;
// `mask_size` completes the row's size, which the Jet 3 jump bytes need.
void PutVarTable(const Format& f, const std::vector<size_t>& offsets, size_t mask_size,
                 std::vector<uint8_t>* row) {
  const size_t nvar = offsets.size() - 1;
  if (f.IsJet4()) {
    for (size_t i = nvar + 1; i-- > 0;) PutCount(f, offsets[i], row);
    PutCount(f, nvar, row);
    return;
  }
  // The row's size depends on the number of jump bytes it holds.
  const size_t size_without_jumps = row->size() + (nvar + 1) + 1 + mask_size;
  size_t jumps = 0;
  while (Jet3JumpCount(size_without_jumps + jumps) != jumps) ++jumps;
  const size_t used = Jet3JumpsInUse(jumps, offsets[nvar]);
  for (size_t i = nvar + 1; i-- > 0;) row->push_back(static_cast<uint8_t>(offsets[i] & 0xff));
  for (size_t k = jumps; k-- > 0;) {
    size_t first = nvar + 1;  // an unused jump
    if (k < used) {
      first = 0;
      while (offsets[first] < 256 * (k + 1)) ++first;
    }
    row->push_back(static_cast<uint8_t>(first));
  }
  row->push_back(static_cast<uint8_t>(nvar));
}

}  // namespace

Status AssembleRow(const Format& f, size_t column_count, const std::vector<uint8_t>& fixed,
                   const std::vector<const std::vector<uint8_t>*>& vars,
                   const std::vector<bool>& present, std::vector<uint8_t>* row) {
  const size_t mask_size = (column_count + 7) / 8;
  row->clear();
  PutCount(f, column_count, row);
  row->insert(row->end(), fixed.begin(), fixed.end());
  std::vector<size_t> offsets;
  for (const auto* v : vars) {
    offsets.push_back(row->size());
    if (v) row->insert(row->end(), v->begin(), v->end());
  }
  offsets.push_back(row->size());
  if (!vars.empty()) PutVarTable(f, offsets, mask_size, row);
  const size_t mask_at = row->size();
  row->resize(mask_at + mask_size, 0);
  for (size_t i = 0; i < column_count; ++i)
    if (present[i]) (*row)[mask_at + i / 8] |= static_cast<uint8_t>(1u << (i % 8));
  return Status::Ok();
}

Status AssembleRowOfFields(const Format& f, const TableDef& def,
                           const std::map<uint16_t, std::vector<uint8_t>>& fields,
                           std::vector<uint8_t>* out) {
  size_t fixed_size = 0;
  uint16_t columns = 0, var_slots = 0;
  for (const ColumnDef& c : def.columns) {
    columns = std::max<uint16_t>(columns, static_cast<uint16_t>(c.number + 1));
    if (c.fixed()) fixed_size = std::max(fixed_size, c.fixed_offset + FixedTypeSize(c.type()));
    else var_slots = std::max<uint16_t>(var_slots, static_cast<uint16_t>(c.var_index + 1));
  }
  std::vector<uint8_t> fixed(fixed_size, 0);
  std::vector<const std::vector<uint8_t>*> vars(var_slots, nullptr);
  std::vector<bool> present(columns, false);
  for (const auto& [number, bytes] : fields) {
    const ColumnDef* c = def.ColumnByNumber(number);
    if (!c) return Status::Internal("no column " + std::to_string(number));
    present[number] = true;
    if (c->fixed()) {
      if (c->fixed_offset + bytes.size() > fixed.size()) return Status::Internal("field too long");
      std::copy(bytes.begin(), bytes.end(), fixed.begin() + c->fixed_offset);
    } else {
      vars[c->var_index] = &bytes;
    }
  }
  return AssembleRow(f, columns, fixed, vars, present, out);
}

}  // namespace jet
