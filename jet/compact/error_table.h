// The table a salvage adds to its copy, MSysCompactError: one row per loss
// (what kind of loss, what happened, the row's bytes where there are any,
// and the table).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "jet/base/status.h"
#include "jet/compact/compact.h"
#include "jet/repair/plan.h"
#include "jet/format/format.h"
#include "jet/format/table_def.h"
#include "jet/write/page_stream.h"

namespace jet {

// The error table's definition at `page`, as the copy's writer reads any
// table's: its map pointers are placeholders, set once the maps are written.
Status ErrorTableDef(const Format& f, uint32_t page, TableDef* def);

// One loss as a row of the error table `def`, its text in `code_page`. A
// long value too large to go inline is written to its column's stream in
// `long_values` (counted in `stats`, which may be null).
Status EncodeErrorRow(const Format& f, uint16_t code_page, const TableDef& def,
                      const SalvageLoss& loss,
                      std::map<uint16_t, std::unique_ptr<PageStream>>& long_values,
                      CompactStats* stats, std::vector<uint8_t>* row);

}  // namespace jet
