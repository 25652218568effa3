#include "jet/write/page_stream.h"

#include <string>

namespace jet {

namespace {

// A page is listed as having free space when a quarter of it is free.
bool HasFreeSpace(const Format& f, size_t free) { return free >= f.page_size / 4; }

}  // namespace

PageStream::PageStream(const Format& format, PageAllocator* allocator, PageSink* sink,
                       uint32_t owner)
    : format_(format), allocator_(allocator), sink_(sink), owner_(owner), builder_(format) {}

Status PageStream::Place(std::span<const uint8_t> row, RowPointer* at) {
  if (row.empty() || row.size() > MaxRowSize(format_))
    return Status::Internal("a row of " + std::to_string(row.size()) + " bytes cannot be placed");
  if (open_ && !builder_.Fits(row.size())) JET_RETURN_IF_ERROR(Close());
  if (!open_) {
    current_ = allocator_->Next();
    builder_.Reset(owner_);
    open_ = true;
  }
  at->page = current_;
  at->row = builder_.Add(row);
  return Status::Ok();
}

Status PageStream::Close() {
  if (!open_) return Status::Ok();
  const auto& page = builder_.Finish();
  if (HasFreeSpace(format_, builder_.free_space())) free_pages_.push_back(current_);
  pages_.push_back(current_);
  open_ = false;
  return sink_->Write(current_, page);
}

RowPointer PageStream::NextPlace(bool on_open_page) const {
  if (on_open_page) return RowPointer{current_, static_cast<uint8_t>(builder_.row_count())};
  return RowPointer{allocator_->Peek(), 0};
}

}  // namespace jet
