// Index keys of the column types whose encoding is simple: booleans, the
// integer and floating-point numbers, currency and dates. Text, binary,
// GUID and decimal keys are not built here.
//
// Each column's part of a key opens with a flag byte: 0x7f (ascending) or
// 0x80 (descending) before a value, 0x00 / 0xff for null. Values are stored
// big-endian: integers with the sign bit flipped; floating point with the
// sign bit flipped when positive and every bit inverted when negative; a
// byte as it is. Booleans are never null: true 0x00, false 0xff. Descending
// columns invert every byte after the flag.
#pragma once

#include <cstdint>
#include <vector>

#include "jet/format/format.h"
#include "jet/format/row.h"
#include "jet/base/status.h"

namespace jet {

bool IsSimpleKeyType(ColumnType type);

// Appends the key part of one column of a row (flag and value). Only for
// IsSimpleKeyType columns; the field must have the type's size.
Status AppendSimpleKey(ColumnType type, bool ascending, const Field& field,
                       std::vector<uint8_t>* out);

}  // namespace jet
