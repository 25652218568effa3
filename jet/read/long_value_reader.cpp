#include "jet/read/long_value_reader.h"

#include "jet/base/coding.h"
#include "jet/format/data_page.h"
#include "jet/read/pager.h"

namespace jet {

namespace {

// The long-value row `p` points to.
Status FetchLongValueRow(Pager* pager, RowPointer p, PageRef* page, RowSlot* slot) {
  JET_RETURN_IF_ERROR(pager->Get(p.page, page));
  DataPage dp;
  JET_RETURN_IF_ERROR(DataPage::Decode(pager->format(), **page, &dp));
  if (!dp.is_long_value())
    return Status::Corrupt("long value at " + DescribeRow(p) + " is not on a long-value page");
  JET_RETURN_IF_ERROR(dp.Slot(p.row, slot));
  if (slot->deleted()) return Status::Corrupt("long value at " + DescribeRow(p) + " is deleted");
  return Status::Ok();
}

}  // namespace

Status ReadLongValue(Pager* pager, const uint8_t* field, size_t n, std::string* out) {
  out->clear();
  LongValueRef ref;
  JET_RETURN_IF_ERROR(LongValueRef::Decode(field, n, &ref));
  const uint32_t len = ref.length();
  if (ref.is_inline()) {
    if (len > n - kLongValueRefSize)
      return Status::Corrupt("inline long value of " + std::to_string(len) +
                             " bytes does not fit its field of " + std::to_string(n) + " bytes");
    out->assign(reinterpret_cast<const char*>(field + kLongValueRefSize), len);
    return Status::Ok();
  }
  if (len == 0) return Status::Ok();
  const uint64_t max_len = static_cast<uint64_t>(pager->page_count()) * pager->page_size();
  if (len > max_len)
    return Status::Corrupt("long value of " + std::to_string(len) + " bytes is larger than the file");
  PageRef page;
  RowSlot slot;
  if (ref.is_single_page()) {
    JET_RETURN_IF_ERROR(FetchLongValueRow(pager, ref.pointer, &page, &slot));
    if (len > slot.size())
      return Status::Corrupt("long value at " + DescribeRow(ref.pointer) + " declares " +
                             std::to_string(len) + " bytes but its row has " +
                             std::to_string(slot.size()));
    out->assign(reinterpret_cast<const char*>(page->data() + slot.start), len);
    return Status::Ok();
  }
  out->reserve(len);
  RowPointer p = ref.pointer;
  for (;;) {
    // Every row adds at least one byte, so a looping chain stops at `len`.
    JET_RETURN_IF_ERROR(FetchLongValueRow(pager, p, &page, &slot));
    if (slot.size() <= 4)
      return Status::Corrupt("long-value row at " + DescribeRow(p) + " holds no data");
    RowPointer next = RowPointer::FromU32(GetU32(page->data() + slot.start));
    size_t chunk = slot.size() - 4u;
    if (chunk > len - out->size()) chunk = len - out->size();  // last row may hold slack
    out->append(reinterpret_cast<const char*>(page->data() + slot.start + 4), chunk);
    if (out->size() == len) break;
    if (next.page == 0)
      return Status::Corrupt("long-value chain from " + DescribeRow(ref.pointer) + " ends after " +
                             std::to_string(out->size()) + " of " + std::to_string(len) + " bytes");
    p = next;
  }
  return Status::Ok();
}

}  // namespace jet
