// Fetching one row by its pointer through the pager.
#pragma once

#include "jet/base/status.h"
#include "jet/format/data_page.h"
#include "jet/read/pager.h"

namespace jet {

// Where a row lives and its bytes (valid while `page` is held).
struct RowLocation {
  RowPointer pointer;   // the pointer other structures use for this row
  RowPointer physical;  // where its bytes are (differs for moved rows)
  PageRef page;
  RowSlot slot;
  const uint8_t* data() const { return page->data() + slot.start; }
  size_t size() const { return slot.size(); }
};

// Fetches the bytes of the row `p` points to, following one moved-row
// pointer. Fails on deleted rows and on anything out of range.
Status FetchRow(Pager* pager, RowPointer p, RowLocation* out);

}  // namespace jet
