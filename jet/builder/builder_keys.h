// Index keys the builder writes, through the one key encoder
// (jet/format/index_key.h), from the values a recipe gives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "jet/base/status.h"
#include "jet/format/format.h"
#include "jet/read/value.h"

namespace jet {

// Whether text (UTF-8) can be keyed in the general sort order of `format`;
// the failure names the character that cannot.
Status CheckTextKeyable(const Format& format, const std::string& utf8);

// Appends one column's part of an index key. `field` holds the value as
// stored in the row (fixed types), `value` the decoded value (text, null);
// booleans use value.boolean. kUnsupported for types or characters whose
// keys the platform's own files do not confirm.
Status AppendBuilderKey(const Format& format, ColumnType type, bool ascending, const Value& value,
                        const uint8_t* field, size_t field_size, std::vector<uint8_t>* out);

}  // namespace jet
