#include "jet/read/long_value_reader.h"

#include <algorithm>

#include "jet/format/data_page.h"
#include "jet/read/long_value_chain.h"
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
    if (len != n - kLongValueRefSize)
      return Status::Corrupt("inline long value declares " + std::to_string(len) +
                             " bytes but its field holds " + std::to_string(n - kLongValueRefSize));
    out->assign(reinterpret_cast<const char*>(field + kLongValueRefSize), len);
    return Status::Ok();
  }
  const uint64_t max_len = static_cast<uint64_t>(pager->page_count()) * pager->page_size();
  if (len > max_len)
    return Status::Corrupt("long value of " + std::to_string(len) +
                           " bytes is larger than the file");
  PageRef page;
  auto fetch = [&](RowPointer p, std::span<const uint8_t>* row) -> Status {
    RowSlot slot;
    JET_RETURN_IF_ERROR(FetchLongValueRow(pager, p, &page, &slot));
    *row = {page->data() + slot.start, slot.size()};
    return Status::Ok();
  };
  LongValueChain chain(ref, pager->page_count(), fetch);
  out->reserve(len);
  for (;;) {
    LongValuePiece piece;
    bool done = false;
    JET_RETURN_IF_ERROR(chain.Next(&piece, &done));
    if (done) return Status::Ok();
    out->append(reinterpret_cast<const char*>(piece.bytes.data()), piece.bytes.size());
  }
}

}  // namespace jet
