// The slot table of a data page (a table's or a long-value page): every row
// that is not deleted lies after the slot table and inside the page, and no
// two rows overlap.
#pragma once

#include <cstdint>

#include "jet/check/findings.h"
#include "jet/format/data_page.h"

namespace jet {

void CheckPageSlots(Findings* findings, uint32_t object, const DataPage& page);

}  // namespace jet
