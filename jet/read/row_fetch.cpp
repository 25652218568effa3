#include "jet/read/row_fetch.h"

#include "jet/base/coding.h"

namespace jet {

Status FetchRow(Pager* pager, RowPointer p, RowLocation* out) {
  RowLocation loc;
  loc.pointer = p;
  loc.physical = p;
  for (int hop = 0;; ++hop) {
    JET_RETURN_IF_ERROR(pager->Get(loc.physical.page, &loc.page));
    DataPage dp;
    JET_RETURN_IF_ERROR(DataPage::Decode(pager->format(), *loc.page, &dp));
    JET_RETURN_IF_ERROR(dp.Slot(loc.physical.row, &loc.slot));
    if (loc.slot.deleted()) return Status::Corrupt(DescribeRow(loc.physical) + " is deleted");
    if (!loc.slot.moved()) break;
    if (hop > 0 || loc.slot.size() < 4)
      return Status::Corrupt(DescribeRow(loc.physical) + ": bad moved-row pointer");
    loc.physical = RowPointer::FromU32(GetU32(loc.data()));
  }
  *out = std::move(loc);
  return Status::Ok();
}

}  // namespace jet
