// Reading a table definition over its chain of pages.
#pragma once

#include <cstdint>

#include "jet/base/status.h"
#include "jet/format/table_def.h"

namespace jet {

class Pager;

// Reads the chain of definition pages starting at `page` and decodes it.
// Loops and non-definition pages in the chain are kCorrupt.
Status ReadTableDef(Pager* pager, uint32_t page, TableDef* out);

}  // namespace jet
