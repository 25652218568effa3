#include "jet/format/data_page.h"

#include "jet/base/coding.h"

namespace jet {

std::string DescribeRow(RowPointer p) {
  return "page " + std::to_string(p.page) + " row " + std::to_string(p.row);
}

Status DataPage::Decode(const Format& format, const PageBuffer& page, DataPage* out) {
  const uint8_t* d = page.data();
  if (page.size() != format.page_size)
    return Status::Corrupt("page " + std::to_string(page.number) + " has the wrong size");
  if (d[0] != static_cast<uint8_t>(PageType::kData))
    return Status::Corrupt("page " + std::to_string(page.number) + " is not a data page (type " +
                           std::to_string(d[0]) + ")");
  DataPage p;
  p.format_ = &format;
  p.data_ = d;
  p.number_ = page.number;
  p.page_size_ = format.page_size;
  p.free_space_ = GetU16(d + format.data_free_space);
  p.owner_ = GetU32(d + format.data_owner);
  p.row_count_ = GetU16(d + format.data_row_count);
  if (format.data_row_offsets + 2u * p.row_count_ > format.page_size)
    return Status::Corrupt("page " + std::to_string(page.number) + ": row count " +
                           std::to_string(p.row_count_) + " does not fit the page");
  *out = p;
  return Status::Ok();
}

Status DataPage::Slot(uint16_t i, RowSlot* out) const {
  if (i >= row_count_)
    return Status::Corrupt("page " + std::to_string(number_) + " has no row " + std::to_string(i) +
                           " (" + std::to_string(row_count_) + " rows)");
  const uint8_t* slots = data_ + format_->data_row_offsets;
  RowSlot s;
  s.raw = GetU16(slots + 2u * i);
  s.start = s.raw & kRowOffsetMask;
  s.end = i == 0 ? static_cast<uint16_t>(page_size_) : (GetU16(slots + 2u * (i - 1)) & kRowOffsetMask);
  if (s.start < slots_end() || s.end > page_size_ || s.start > s.end) {
    if (s.deleted()) {
      // A deleted slot's offset is not relied on.
      s.start = s.end = slots_end();
      *out = s;
      return Status::Ok();
    }
    return Status::Corrupt("page " + std::to_string(number_) + " row " + std::to_string(i) +
                           ": bounds " + std::to_string(s.start) + ".." + std::to_string(s.end) +
                           " outside the page");
  }
  *out = s;
  return Status::Ok();
}

}  // namespace jet
