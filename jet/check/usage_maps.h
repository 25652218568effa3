// Usage maps as the checker reads them: the pages a map marks become bits,
// the usage-map pages of a reference map are claimed for the map's object,
// and bits past the end of the file are counted, not refused. The global
// usage map (the free pages) is checked against every page's owner.
#pragma once

#include <cstdint>
#include <functional>

#include "jet/base/bitmap.h"
#include "jet/base/status.h"
#include "jet/check/findings.h"
#include "jet/check/page_owners.h"
#include "jet/read/pager.h"

namespace jet {

// Sets in `bits` every page the map stored at `where` marks; bits past the
// end of the file are added to *past_end. `what` names the map in findings.
Status ReadMapBits(Pager* pager, PageOwners* owners, RowPointer where, uint32_t object,
                   const char* what, Bitmap* bits, uint64_t* past_end);

// The global usage map marks the free pages: none may be used by an object;
// a page nothing uses and the map leaves unmarked is slack. Runs last, once
// every object has claimed its pages. A data page in use that no map lists
// but whose header names a table is that table's damage only when
// `vouched(table object, live rows on such pages)` says its rows belong to
// the table; otherwise they are stale (slack).
using OutsideRowsRule = std::function<bool(uint32_t table, uint64_t rows)>;
void CheckGlobalMap(Pager* pager, Findings* findings, PageOwners* owners,
                    const OutsideRowsRule& vouched);

}  // namespace jet
