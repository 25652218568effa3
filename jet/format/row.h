// A row's layout: column count, fixed part, variable part, the offsets of
// the variable columns (Jet 3: one byte each plus a jump table for rows over
// 256 bytes; Jet 4: two bytes each) and the null mask at the very end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "jet/format/format.h"
#include "jet/base/status.h"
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

}  // namespace jet
