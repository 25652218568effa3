// Jet 3 sort orders: how each code-page byte of a text value enters an index
// key (the layout of the key is in index_key.h). Jet 3 keys bytes, so a sort
// order's table is for one code page. Every code comes from index entries
// the platform wrote; a byte no stored key shows has none, and is refused.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "jet/format/index_key.h"

namespace jet {

// The codes of the Jet 3 sort order `sort_order` over text in `code_page`,
// one per byte (nullopt: no stored key shows it); null when no table is
// known for the pair.
using Jet3SortTable = std::array<std::optional<TextCharCode>, 256>;
const Jet3SortTable* Jet3SortTableFor(uint16_t sort_order, uint16_t code_page);

}  // namespace jet
