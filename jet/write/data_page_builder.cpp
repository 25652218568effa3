#include "jet/write/data_page_builder.h"

#include <cstring>

#include "jet/base/coding.h"
#include "jet/format/data_page.h"

namespace jet {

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
