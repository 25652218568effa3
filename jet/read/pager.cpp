#include "jet/read/pager.h"

#include <string>

#include "jet/base/rc4.h"
#include "jet/format/page.h"

namespace jet {

namespace {
uint32_t Hash(uint32_t n, size_t size) {
  return static_cast<uint32_t>((n * 0x9e3779b1u) & (size - 1));
}
}  // namespace

Pager::Pager(ReadableFile* file, const Header& h, uint32_t page_count, size_t cache_pages)
    : file_(file), header_(h), page_count_(page_count), capacity_(cache_pages ? cache_pages : 1) {
  size_t size = 16;
  while (size < 2 * capacity_) size *= 2;
  table_.resize(size);
  next_miss_.fill(kNone);
}

Status Pager::Open(ReadableFile* file, std::unique_ptr<Pager>* out, size_t cache_pages) {
  uint64_t size = file->Size();
  std::vector<uint8_t> first(kHeaderEvidenceBytes);
  size_t n = size < first.size() ? static_cast<size_t>(size) : first.size();
  if (n < 0x20) return Status::NotJet("not a Jet database (file too short)");
  JET_RETURN_IF_ERROR(file->ReadAt(0, first.data(), n));
  Header h;
  JET_RETURN_IF_ERROR(Header::Decode(first.data(), n, &h));
  uint64_t pages = size / h.page_size();
  if (pages > 0xffffffu) return Status::Unsupported("database too large (more than 2^24 pages)");
  out->reset(new Pager(file, h, static_cast<uint32_t>(pages), cache_pages));
  return Status::Ok();
}

uint32_t Pager::Find(uint32_t n) const {
  for (size_t i = Hash(n, table_.size());; i = (i + 1) & (table_.size() - 1)) {
    if (table_[i].page == n) return table_[i].slot;
    if (table_[i].page == kNone) return kNone;
  }
}

void Pager::TableInsert(uint32_t n, uint32_t s) {
  size_t i = Hash(n, table_.size());
  while (table_[i].page != kNone) i = (i + 1) & (table_.size() - 1);
  table_[i] = {n, s};
}

void Pager::TableErase(uint32_t n) {
  const size_t mask = table_.size() - 1;
  size_t i = Hash(n, table_.size());
  while (table_[i].page != n) {
    if (table_[i].page == kNone) return;
    i = (i + 1) & mask;
  }
  // Backward shift: entries after the hole that probed past it move into it,
  // so that every lookup still finds its entry before an empty place.
  for (size_t j = (i + 1) & mask; table_[j].page != kNone; j = (j + 1) & mask) {
    const size_t home = Hash(table_[j].page, table_.size());
    if (((j - home) & mask) >= ((j - i) & mask)) {
      table_[i] = table_[j];
      i = j;
    }
  }
  table_[i] = TableEntry{};
}

void Pager::Unlink(uint32_t s) {
  Slot& slot = slots_[s];
  if (slot.newer != kNone) slots_[slot.newer].older = slot.older;
  else newest_ = slot.older;
  if (slot.older != kNone) slots_[slot.older].newer = slot.newer;
  else oldest_ = slot.newer;
  slot.newer = slot.older = kNone;
}

void Pager::LinkNewest(uint32_t s) {
  Slot& slot = slots_[s];
  slot.newer = kNone;
  slot.older = newest_;
  if (newest_ != kNone) slots_[newest_].newer = s;
  newest_ = s;
  if (oldest_ == kNone) oldest_ = s;
}

uint32_t Pager::TakeSlot() {
  if (slots_.size() < capacity_) {
    slots_.emplace_back();
    return static_cast<uint32_t>(slots_.size() - 1);
  }
  const uint32_t s = oldest_;
  Unlink(s);
  if (slots_[s].page->number != kNone) TableErase(slots_[s].page->number);
  return s;
}

Status Pager::Fill(uint32_t s, uint32_t n, const uint8_t* bytes) {
  std::shared_ptr<PageBuffer>& page = slots_[s].page;
  // A buffer someone still holds stays theirs; the slot takes a new one.
  if (!page || page.use_count() != 1) {
    page = std::make_shared<PageBuffer>();
    page->bytes.resize(page_size());
  }
  page->number = kNone;
  if (bytes) {
    std::copy(bytes, bytes + page_size(), page->bytes.data());
  } else {
    ++reads_;
    Status st =
        file_->ReadAt(static_cast<uint64_t>(n) * page_size(), page->bytes.data(), page_size());
    if (!st.ok()) {
      LinkNewest(s);  // kept as a free buffer, numbered as no page
      return st;
    }
  }
  if (n != 0 && header_.encrypted())
    CryptPage(header_.database_key, n, page->bytes.data(), page_size());
  page->number = n;
  LinkNewest(s);
  TableInsert(n, s);
  return Status::Ok();
}

Status Pager::Get(uint32_t n, PageRef* out) {
  const uint32_t hit = Find(n);
  if (hit != kNone) {
    if (hit != newest_) {
      Unlink(hit);
      LinkNewest(hit);
    }
    *out = slots_[hit].page;
    return Status::Ok();
  }
  if (n >= page_count_)
    return Status::Corrupt("page " + std::to_string(n) + " is past the end of the file (" +
                           std::to_string(page_count_) + " pages)");
  // Read ahead only when this miss continues a scan; any other starts one.
  size_t scan = 0;
  while (scan < kScans && next_miss_[scan] != n) ++scan;
  uint32_t count = scan < kScans ? kReadAhead : 1;
  if (scan == kScans) {
    scan = oldest_scan_;
    oldest_scan_ = (oldest_scan_ + 1) % kScans;
  }
  if (count > page_count_ - n) count = page_count_ - n;
  if (count > capacity_) count = static_cast<uint32_t>(capacity_);
  next_miss_[scan] = n + count;
  if (count == 1) {
    const uint32_t s = TakeSlot();
    JET_RETURN_IF_ERROR(Fill(s, n, nullptr));
    *out = slots_[s].page;
    return Status::Ok();
  }
  ++reads_;
  if (file_->ReadsScattered()) return ReadScan(n, count, out);
  batch_.resize(static_cast<size_t>(count) * page_size());
  JET_RETURN_IF_ERROR(
      file_->ReadAt(static_cast<uint64_t>(n) * page_size(), batch_.data(), batch_.size()));
  // Later pages first, so the page asked for ends up most recent.
  for (uint32_t i = count; i-- > 1;)
    if (Find(n + i) == kNone)
      JET_RETURN_IF_ERROR(
          Fill(TakeSlot(), n + i, batch_.data() + static_cast<size_t>(i) * page_size()));
  const uint32_t s = TakeSlot();
  JET_RETURN_IF_ERROR(Fill(s, n, batch_.data()));
  *out = slots_[s].page;
  return Status::Ok();
}

// Pages n .. n + count - 1 read straight into slots, in one read: a page
// already cached is read again into a spare buffer and dropped.
Status Pager::ReadScan(uint32_t n, uint32_t count, PageRef* out) {
  uint32_t taken[kReadAhead];
  uint8_t* buffers[kReadAhead];
  for (uint32_t i = 0; i < count; ++i) {
    if (Find(n + i) != kNone) {
      taken[i] = kNone;
      spare_.resize(page_size());
      buffers[i] = spare_.data();
      continue;
    }
    taken[i] = TakeSlot();
    std::shared_ptr<PageBuffer>& page = slots_[taken[i]].page;
    if (!page || page.use_count() != 1) {
      page = std::make_shared<PageBuffer>();
      page->bytes.resize(page_size());
    }
    page->number = kNone;
    // Kept out of the table until read; a slot taken stays linked as free.
    LinkNewest(taken[i]);
    buffers[i] = page->bytes.data();
  }
  JET_RETURN_IF_ERROR(
      file_->ReadScattered(static_cast<uint64_t>(n) * page_size(), buffers, count, page_size()));
  // Later pages first, so the page asked for ends up most recent.
  for (uint32_t i = count; i-- > 0;) {
    if (taken[i] == kNone) continue;
    Unlink(taken[i]);
    PageBuffer& page = *slots_[taken[i]].page;
    if (n + i != 0 && header_.encrypted())
      CryptPage(header_.database_key, n + i, page.bytes.data(), page_size());
    page.number = n + i;
    LinkNewest(taken[i]);
    TableInsert(n + i, taken[i]);
  }
  *out = slots_[taken[0]].page;
  return Status::Ok();
}

}  // namespace jet
