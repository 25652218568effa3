#include "jet/read/table_reader.h"

namespace jet {

Status TableReader::Next(bool* has_row) {
  if (!initialized_) JET_RETURN_IF_ERROR(Init());
  JET_RETURN_IF_ERROR(walk_.Next(&row_, has_row));
  if (!*has_row) return Status::Ok();
  Status s = view_.Decode(pager_->format(), *table_, row_.data, row_.size);
  if (!s.ok()) return s.WithContext(DescribeRow(row_.physical));
  return Status::Ok();
}

}  // namespace jet
