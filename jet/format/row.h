// A row's layout: column count, fixed part, variable part, the offsets of
// the variable columns (Jet 3: one byte each plus a jump table for rows over
// 256 bytes; Jet 4: two bytes each) and the null mask at the very end.
//
// Row of n bytes with c columns and v variable columns, m = (c + 7) / 8:
//   Jet 3: 0 column count (1 byte), 1 fixed part (each fixed column at its
//          offset), then the variable columns' bytes; from the end going
//          down: null mask (m bytes), variable count (1 byte), jump bytes
//          ((n - 1) / 256 of them), then v + 1 offsets of 1 byte (the first
//          variable column's nearest the end; the last one is where the
//          variable data ends). An offset's high part is how many jump bytes
//          name a column at or below it.
//   Jet 4: 0 column count (2 bytes), 2 fixed part, variable bytes; from the
//          end going down: null mask (m bytes), variable count (2 bytes),
//          v + 1 offsets of 2 bytes, the first variable column's nearest
//          the end.
// Offsets count from the row's first byte. Null-mask bit k (byte k / 8,
// bit k % 8) is set when column k has a value; a boolean's value is its bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "jet/base/status.h"
#include "jet/format/format.h"
#include "jet/format/table_def.h"

namespace jet {

// Bytes of one field of a row.
struct Field {
  const uint8_t* data = nullptr;
  size_t size = 0;
  bool is_null = true;
  bool bit = false;  // boolean columns: their value is the null-mask bit
};

class RowView {
 public:
  // Validates the row's layout against `table`: counts, offsets and the
  // null mask must lie inside the row.
  Status Decode(const Format& format, const TableDef& table, const uint8_t* row, size_t n);

  const uint8_t* data() const { return row_; }
  size_t size() const { return size_; }
  uint16_t column_count() const { return column_count_; }
  uint16_t var_count() const { return var_count_; }
  // The null-mask bit of a column number (false past the row's columns).
  bool MaskBit(uint16_t number) const {
    return number < column_count_ && (mask_[number >> 3] >> (number & 7)) & 1;
  }
  // The bytes of a column (fixed: its declared size at its offset;
  // variable: between its offsets). Past the row's columns it is null.
  Status GetField(const ColumnDef& col, Field* out) const;
  // Byte range [start, end) of variable column slot i within the row.
  bool VarRange(uint16_t i, uint16_t* start, uint16_t* end) const;
  // End of the fixed part (where variable data starts).
  size_t fixed_end() const { return fixed_end_; }

 private:
  const Format* format_ = nullptr;
  const uint8_t* row_ = nullptr;
  size_t size_ = 0;
  uint16_t column_count_ = 0;
  uint16_t var_count_ = 0;
  const uint8_t* mask_ = nullptr;
  size_t fixed_end_ = 0;
  size_t var_table_start_ = 0;
  std::vector<uint16_t> var_offsets_;  // var_count_ + 1 entries (last: end of data)
};

// Size in bytes of a fixed-length column type (0 for variable types).
size_t FixedTypeSize(ColumnType type);

// Lays out a row of `column_count` columns from its fixed part and the bytes
// of each variable column (null: none), with the null mask built from
// `present`.
Status AssembleRow(const Format& format, size_t column_count, const std::vector<uint8_t>& fixed,
                   const std::vector<const std::vector<uint8_t>*>& vars,
                   const std::vector<bool>& present, std::vector<uint8_t>* row);

// A row of an existing table from the bytes of some of its fields, by
// column number (the rest null).
Status AssembleRowOfFields(const Format& format, const TableDef& def,
                           const std::map<uint16_t, std::vector<uint8_t>>& fields,
                           std::vector<uint8_t>* row);

}  // namespace jet
