#include "jet/read/pager.h"

#include <string>

#include "jet/base/rc4.h"
#include "jet/format/page.h"

namespace jet {

Status Pager::Open(ReadableFile* file, std::unique_ptr<Pager>* out, size_t cache_pages) {
  uint64_t size = file->Size();
  std::vector<uint8_t> first(4096);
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

Status Pager::ReadUncached(uint32_t n, uint8_t* out) {
  if (n >= page_count_)
    return Status::Corrupt("page " + std::to_string(n) + " is past the end of the file (" +
                           std::to_string(page_count_) + " pages)");
  ++reads_;
  JET_RETURN_IF_ERROR(file_->ReadAt(static_cast<uint64_t>(n) * page_size(), out, page_size()));
  if (n != 0 && header_.encrypted()) CryptPage(header_.database_key, n, out, page_size());
  return Status::Ok();
}

PageRef Pager::Insert(uint32_t n, const uint8_t* bytes) {
  std::shared_ptr<PageBuffer> page;
  if (lru_.size() >= capacity_) {
    // Reuse the evicted buffer when nobody else holds it.
    PageRef victim = std::move(lru_.back());
    lru_.pop_back();
    index_.erase(victim->number);
    if (victim.use_count() == 1) page = std::const_pointer_cast<PageBuffer>(std::move(victim));
  }
  if (!page) page = std::make_shared<PageBuffer>();
  page->number = n;
  page->bytes.assign(bytes, bytes + page_size());
  if (n != 0 && header_.encrypted()) CryptPage(header_.database_key, n, page->bytes.data(), page_size());
  lru_.push_front(page);
  index_[n] = lru_.begin();
  return page;
}

Status Pager::Get(uint32_t n, PageRef* out) {
  auto it = index_.find(n);
  if (it != index_.end()) {
    if (it->second != lru_.begin()) lru_.splice(lru_.begin(), lru_, it->second);
    *out = *it->second;
    return Status::Ok();
  }
  if (n >= page_count_)
    return Status::Corrupt("page " + std::to_string(n) + " is past the end of the file (" +
                           std::to_string(page_count_) + " pages)");
  uint32_t count = read_ahead_;
  if (count > page_count_ - n) count = page_count_ - n;
  if (count > capacity_) count = static_cast<uint32_t>(capacity_);
  batch_.resize(static_cast<size_t>(count) * page_size());
  ++reads_;
  JET_RETURN_IF_ERROR(file_->ReadAt(static_cast<uint64_t>(n) * page_size(), batch_.data(), batch_.size()));
  // Later pages first, so the page asked for ends up most recent.
  for (uint32_t i = count; i-- > 1;)
    if (!index_.count(n + i)) Insert(n + i, batch_.data() + static_cast<size_t>(i) * page_size());
  *out = Insert(n, batch_.data());
  return Status::Ok();
}

}  // namespace jet
