#include "jet/read/long_value_chain.h"

#include <string>
#include <utility>

#include "jet/base/coding.h"
#include "jet/format/data_page.h"

namespace jet {

LongValueChain::LongValueChain(const LongValueRef& ref, uint32_t page_count,
                               LongValueRowFetch fetch)
    : first_(ref.pointer),
      chain_(ref.is_chain()),
      length_(ref.length()),
      max_rows_(static_cast<uint64_t>(page_count) * 256 + 1),
      fetch_(std::move(fetch)),
      next_(ref.pointer) {}

Status LongValueChain::Next(LongValuePiece* piece, bool* done) {
  *done = finished_ || (rows_ > 0 && next_.page == 0);
  if (*done) {
    if (total_ != length_)
      return Status::Corrupt("long value at " + DescribeRow(first_) + " holds " +
                             std::to_string(total_) + " bytes, declares " +
                             std::to_string(length_));
    return Status::Ok();
  }
  if (++rows_ > max_rows_)
    return Status::Corrupt("long value chain at " + DescribeRow(first_) + " loops");
  std::span<const uint8_t> row;
  piece->row = next_;
  JET_RETURN_IF_ERROR(fetch_(next_, &row));
  if (!chain_) {
    piece->bytes = row;
    finished_ = true;
  } else {
    if (row.size() < kLongValueLinkSize)
      return Status::Corrupt("long-value row at " + DescribeRow(next_) +
                             " is too short for a chain link");
    next_ = RowPointer::FromU32(GetU32(row.data()));
    piece->bytes = row.subspan(kLongValueLinkSize);
  }
  total_ += piece->bytes.size();
  if (total_ > length_)
    return Status::Corrupt("long value at " + DescribeRow(first_) + " is longer than its declared " +
                           std::to_string(length_) + " bytes");
  return Status::Ok();
}

}  // namespace jet
