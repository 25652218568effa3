// Index keys the builder writes: the simple types (through index_key.h),
// GUIDs, and text in the general sort order for ASCII letters, digits and
// space (Jet 4; Jet 3 only for the catalog's own names).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "jet/format/format.h"
#include "jet/base/status.h"
#include "jet/read/value.h"

namespace jet {

// Whether a Jet 4 text key can hold `utf8` (ASCII letters, digits, space).
bool Jet4TextKeyable(const std::string& utf8);
// Whether a Jet 3 catalog name can be keyed: the letters and digits whose
// codes the platform's own files show.
bool Jet3TextKeyable(const std::string& utf8);

// Appends one column's part of an index key. `field` holds the value as
// stored in the row (fixed types), `value` the decoded value (text, GUID,
// null); booleans use value.boolean. kUnsupported for types or characters
// the builder cannot key.
Status AppendBuilderKey(const Format& format, ColumnType type, bool ascending, const Value& value,
                        const uint8_t* field, size_t field_size, std::vector<uint8_t>* out);

}  // namespace jet
