#include "jet/format/data_page.h"

#include <cstring>

#include "jet/base/coding.h"

namespace jet {

std::string DescribeRow(RowPointer p) {
  return DescribePage(p.page) + " row " + std::to_string(p.row);
}

std::string DescribePage(uint32_t page) { return "page " + std::to_string(page); }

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

uint16_t DataPage::LiveRows() const {
  uint16_t rows = 0;
  for (uint16_t i = 0; i < row_count_; ++i) {
    RowSlot slot;
    if (Slot(i, &slot).ok() && !slot.deleted() && !slot.lookup()) ++rows;
  }
  return rows;
}

Status DataPage::Slot(uint16_t i, RowSlot* out) const {
  if (i >= row_count_)
    return Status::Corrupt("page " + std::to_string(number_) + " has no row " + std::to_string(i) +
                           " (" + std::to_string(row_count_) + " rows)");
  const uint8_t* slots = data_ + format_->data_row_offsets;
  RowSlot s;
  s.raw = GetU16(slots + 2u * i);
  s.start = s.raw & kRowOffsetMask;
  s.end =
      i == 0 ? static_cast<uint16_t>(page_size_) : (GetU16(slots + 2u * (i - 1)) & kRowOffsetMask);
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

DataPageBuilder::DataPageBuilder(const Format& format) : format_(format) { Reset(0); }

void DataPageBuilder::Reset(uint32_t owner) {
  page_.assign(format_.page_size, 0);
  page_[0] = static_cast<uint8_t>(PageType::kData);
  page_[1] = 0x01;
  PutU32(&page_[format_.data_owner], owner);
  count_ = 0;
  low_ = format_.data_row_offsets;
  high_ = format_.page_size;
  free_ = high_ - low_;
}

size_t MaxRowSize(const Format& format) { return format.page_size - format.data_row_offsets - 2; }

size_t DataPageBuilder::Room() const {
  if (count_ >= kMaxRows) return 0;
  size_t gap = high_ - low_;
  return gap >= 2 ? gap - 2 : 0;
}

uint8_t DataPageBuilder::Add(std::span<const uint8_t> row) {
  high_ -= row.size();
  std::memcpy(&page_[high_], row.data(), row.size());
  PutU16(&page_[low_], static_cast<uint16_t>(high_));
  low_ += 2;
  free_ = high_ - low_;
  return static_cast<uint8_t>(count_++);
}

void DataPageBuilder::PatchU32(uint8_t row, size_t offset, uint32_t value) {
  size_t start = GetU16(&page_[format_.data_row_offsets + 2u * row]) & kRowOffsetMask;
  PutU32(&page_[start + offset], value);
}

void DataPageBuilder::MarkDeleted(uint8_t row) {
  uint8_t* slot = &page_[format_.data_row_offsets + 2u * row];
  PutU16(slot, static_cast<uint16_t>(GetU16(slot) | kRowFlagDeleted));
}

const std::vector<uint8_t>& DataPageBuilder::Finish() {
  PutU16(&page_[format_.data_free_space], static_cast<uint16_t>(free_));
  PutU16(&page_[format_.data_row_count], static_cast<uint16_t>(count_));
  return page_;
}

}  // namespace jet
