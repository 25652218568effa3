#include "jet/read/table_reader.h"

#include "jet/base/coding.h"
#include "jet/format/usage_map.h"
#include "jet/read/usage_map_reader.h"

namespace jet {

Status TableReader::Init() {
  initialized_ = true;
  UsageMap map;
  Status s = ReadUsageMap(pager_, table_->owned_map, &map);
  if (!s.ok())
    return Status::Corrupt("table at page " + std::to_string(table_->page) +
                           ": its usage map: " + s.message());
  return ForEachMappedPage(pager_, map, [this](uint32_t p) {
    pages_.push_back(p);
    return Status::Ok();
  });
}

Status TableReader::LoadPage() {
  page_loaded_ = false;
  while (page_index_ < pages_.size()) {
    uint32_t n = pages_[page_index_++];
    JET_RETURN_IF_ERROR(pager_->Get(n, &page_));
    const uint8_t* d = page_->data();
    // Maps may still mark pages the table gave up; only its data pages count.
    if (d[0] != static_cast<uint8_t>(PageType::kData) ||
        GetU32(d + pager_->format().data_owner) != table_->page)
      continue;
    JET_RETURN_IF_ERROR(DataPage::Decode(pager_->format(), *page_, &data_page_));
    next_slot_ = 0;
    page_loaded_ = true;
    return Status::Ok();
  }
  return Status::Ok();
}

Status TableReader::Next(bool* has_row) {
  if (!initialized_) JET_RETURN_IF_ERROR(Init());
  const Format& f = pager_->format();
  for (;;) {
    if (!page_loaded_ || next_slot_ >= data_page_.row_count()) {
      JET_RETURN_IF_ERROR(LoadPage());
      if (!page_loaded_) {
        *has_row = false;
        return Status::Ok();
      }
      continue;
    }
    uint16_t i = next_slot_++;
    RowSlot slot;
    JET_RETURN_IF_ERROR(data_page_.Slot(i, &slot));
    if (slot.deleted() || slot.lookup()) continue;
    pointer_ = {page_->number, static_cast<uint8_t>(i)};
    raw_slot_ = slot.raw;
    const uint8_t* bytes = page_->data() + slot.start;
    size_t size = slot.size();
    if (slot.moved()) {
      if (size < 4) return Status::Corrupt(DescribeRow(pointer_) + ": moved-row pointer is short");
      physical_ = RowPointer::FromU32(GetU32(bytes));
      JET_RETURN_IF_ERROR(pager_->Get(physical_.page, &moved_page_));
      DataPage target;
      JET_RETURN_IF_ERROR(DataPage::Decode(f, *moved_page_, &target));
      if (target.owner() != table_->page)
        return Status::Corrupt(DescribeRow(pointer_) + " moved to " + DescribeRow(physical_) +
                               ", a page of another object");
      RowSlot t;
      JET_RETURN_IF_ERROR(target.Slot(physical_.row, &t));
      if (!t.lookup())
        return Status::Corrupt(DescribeRow(pointer_) + " moved to " + DescribeRow(physical_) +
                               ", which is not a moved row's new place");
      bytes = moved_page_->data() + t.start;
      size = t.size();
    } else {
      physical_ = pointer_;
    }
    Status s = row_.Decode(f, *table_, bytes, size);
    if (!s.ok()) return Status::Corrupt(DescribeRow(physical_) + ": " + s.message());
    *has_row = true;
    return Status::Ok();
  }
}

}  // namespace jet
