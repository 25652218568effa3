// A physical index's tree read through the pager, for every reader of the
// engine's own (the checker, the repair plan, the writer's key order).
#pragma once

#include <cstdint>
#include <string>

#include "jet/format/index_page.h"
#include "jet/read/pager.h"

namespace jet {

// A walk over the index rooted at `root_page` of the table whose definition
// is at `table_page`, its pages taken from the pager's cache.
IndexWalker WalkIndex(Pager* pager, uint32_t table_page, uint32_t root_page, std::string name);

}  // namespace jet
