#include "jet/read/live_rows.h"

#include <string>
#include <utility>

#include "jet/base/coding.h"
#include "jet/format/usage_map.h"
#include "jet/read/row_fetch.h"
#include "jet/read/usage_map_reader.h"

namespace jet {

namespace {

uint8_t PageTypeOf(const PageRef& page) { return page->data()[0]; }

bool IsDataPageOf(const Format& format, const PageRef& page, uint32_t owner) {
  return PageTypeOf(page) == static_cast<uint8_t>(PageType::kData) &&
         GetU32(page->data() + format.data_owner) == owner;
}

}  // namespace

Status LiveRowWalk::ReadMarked(std::vector<uint32_t>* marked) {
  const std::string where = "table at " + DescribePage(table_->page) + ": its usage map";
  UsageMap map;
  JET_RETURN_IF_ERROR_CTX(ReadUsageMap(pager_, table_->owned_map, &map), where);
  JET_RETURN_IF_ERROR_CTX(MappedPages(pager_, map, marked), where);
  return Status::Ok();
}

Status LiveRowWalk::Init() {
  initialized_ = true;
  std::vector<uint32_t> marked;
  JET_RETURN_IF_ERROR(ReadMarked(&marked));
  return Init(marked);
}

Status LiveRowWalk::Init(const std::vector<uint32_t>& marked) {
  initialized_ = true;
  pages_.clear();
  for (uint32_t p : marked) {
    PageRef ref;
    JET_RETURN_IF_ERROR(pager_->Get(p, &ref));
    bool of_table = false;
    JET_RETURN_IF_ERROR(Classify(p, ref, &of_table));
    if (of_table && (!observer_.table_page || observer_.table_page(p))) pages_.push_back(p);
  }
  return Status::Ok();
}

Status LiveRowWalk::InitWalkingOnce() {
  initialized_ = true;
  walking_once_ = true;
  pages_.clear();
  return ReadMarked(&pages_);
}

Status LiveRowWalk::InitWalkingOnce(std::vector<uint32_t> marked) {
  initialized_ = true;
  walking_once_ = true;
  pages_ = std::move(marked);
  return Status::Ok();
}

Status LiveRowWalk::Classify(uint32_t p, const PageRef& ref, bool* of_table) {
  const Format& f = pager_->format();
  *of_table = IsDataPageOf(f, ref, table_->page);
  if (*of_table) return Status::Ok();
  switch (foreign_) {
    case ForeignPage::kSkip: break;
    case ForeignPage::kRefuse:
      if (IsDataPageOf(f, ref, kLongValueOwner)) break;
      return Status::Unsupported("table at " + DescribePage(table_->page) + " lists " +
                                 DescribePage(p) + " (type " + std::to_string(PageTypeOf(ref)) +
                                 ") in its usage map, which is not one of its data pages");
    case ForeignPage::kReport:
      if (observer_.foreign_page) observer_.foreign_page(p, PageTypeOf(ref));
      break;
  }
  return Status::Ok();
}

Status LiveRowWalk::Fault(WalkFault::Kind kind, RowPointer row, RowPointer target, Status status) {
  if (!observer_.fault) return status;
  return observer_.fault(WalkFault{kind, row, target, std::move(status)});
}

Status LiveRowWalk::LoadNextPage() {
  page_loaded_ = false;
  while (page_index_ < pages_.size()) {
    const uint32_t n = pages_[page_index_++];
    JET_RETURN_IF_ERROR(pager_->Get(n, &page_));
    if (walking_once_) {
      bool of_table = false;
      JET_RETURN_IF_ERROR(Classify(n, page_, &of_table));
      if (!of_table || (observer_.table_page && !observer_.table_page(n))) continue;
    }
    Status s = DataPage::Decode(pager_->format(), *page_, &data_page_);
    if (!s.ok()) {
      JET_RETURN_IF_ERROR(Fault(WalkFault::Kind::kPageUnreadable, {n, 0}, {}, std::move(s)));
      continue;
    }
    if (observer_.page) observer_.page(data_page_);
    next_slot_ = 0;
    page_loaded_ = true;
    return Status::Ok();
  }
  return Status::Ok();
}

// The new place must be a moved row's new place on a data page of the same
// table; FetchRow is what follows the pointer.
Status LiveRowWalk::FollowMoved(RowPointer here, const RowSlot& slot, LiveRow* row, bool* faulted) {
  *faulted = true;
  if (slot.size() < 4)
    return Fault(WalkFault::Kind::kMovedPointerShort, here, {},
                 Status::Corrupt(DescribeRow(here) + ": moved-row pointer is short"));
  const RowPointer to = RowPointer::FromU32(GetU32(page_->data() + slot.start));
  const std::string moved = DescribeRow(here) + " moved to " + DescribeRow(to);
  if (to.page >= pager_->page_count())
    return Fault(WalkFault::Kind::kMovedOffTable, here, to,
                 Status::Corrupt(moved + ", outside the file"));
  JET_RETURN_IF_ERROR(pager_->Get(to.page, &moved_page_));
  if (!IsDataPageOf(pager_->format(), moved_page_, table_->page))
    return Fault(WalkFault::Kind::kMovedOffTable, here, to,
                 Status::Corrupt(moved + ", not a data page of the table"));
  RowLocation loc;
  Status s = FetchRow(pager_, here, &loc);
  if (!s.ok() && !s.IsDamage()) return s;
  if (!s.ok() || !loc.slot.lookup())
    return Fault(WalkFault::Kind::kMovedToNoNewPlace, here, to,
                 Status::Corrupt(moved + ", which is not a moved row's new place"));
  *faulted = false;
  *row = LiveRow{here, loc.physical, loc.data(), loc.size()};
  moved_page_ = std::move(loc.page);
  return Status::Ok();
}

Status LiveRowWalk::Next(LiveRow* row, bool* has_row) {
  if (!initialized_) JET_RETURN_IF_ERROR(Init());
  for (;;) {
    if (!page_loaded_ || next_slot_ >= data_page_.row_count()) {
      JET_RETURN_IF_ERROR(LoadNextPage());
      if (!page_loaded_) {
        *has_row = false;
        return Status::Ok();
      }
      continue;
    }
    const uint16_t i = next_slot_++;
    const uint32_t n = page_->number;
    RowSlot slot;
    Status s = data_page_.Slot(i, &slot);
    if (!s.ok()) {
      JET_RETURN_IF_ERROR(Fault(WalkFault::Kind::kSlotUnreadable, {n, 0}, {}, std::move(s)));
      continue;
    }
    if (slot.deleted()) continue;
    if (i >= kRowNumbers) {
      // A row number is one byte: nothing could name this row.
      next_slot_ = data_page_.row_count();
      JET_RETURN_IF_ERROR(
          Fault(WalkFault::Kind::kTooManyRows, {n, 0}, {},
                Status::Corrupt(DescribePage(n) + " has more rows than a row number can name")));
      continue;
    }
    if (slot.lookup()) continue;
    const RowPointer here{n, static_cast<uint8_t>(i)};
    if (slot.moved()) {
      bool faulted = false;
      JET_RETURN_IF_ERROR(FollowMoved(here, slot, row, &faulted));
      if (faulted) continue;
    } else {
      *row = LiveRow{here, here, page_->data() + slot.start, slot.size()};
    }
    *has_row = true;
    return Status::Ok();
  }
}

Status LiveRowWalk::ForEach(const std::function<Status(const LiveRow&)>& fn) {
  for (;;) {
    LiveRow row;
    bool has_row = false;
    JET_RETURN_IF_ERROR(Next(&row, &has_row));
    if (!has_row) return Status::Ok();
    JET_RETURN_IF_ERROR(fn(row));
  }
}

Status ForEachLiveRow(Pager* pager, const TableDef& table, ForeignPage foreign,
                      const LiveRowFn& fn) {
  LiveRowWalk walk(pager, &table, foreign);
  JET_RETURN_IF_ERROR(walk.InitWalkingOnce());
  return walk.ForEach([&](const LiveRow& row) { return fn(row.pointer, row.data, row.size); });
}

}  // namespace jet
