#include "jet/write/page_sink.h"

#include <algorithm>
#include <cstring>

#include "jet/format/page.h"

namespace jet {

namespace {
constexpr uint32_t kSinkBufferPages = 256;
}

PageSink::PageSink(WritableFile* file, const Format& format, uint32_t database_key)
    : file_(file), format_(format), key_(database_key) {}

Status PageSink::Write(uint32_t number, std::span<const uint8_t> page) {
  const uint32_t ps = format_.page_size;
  if (page.size() != ps) return Status::Internal("page of wrong size");
  if (buffer_pages_ != 0 &&
      (number != buffer_first_ + buffer_pages_ || buffer_pages_ == kSinkBufferPages)) {
    JET_RETURN_IF_ERROR(Flush());
  }
  if (buffer_pages_ == 0) {
    buffer_first_ = number;
    buffer_.resize(static_cast<size_t>(kSinkBufferPages) * ps);
  }
  uint8_t* dst = buffer_.data() + static_cast<size_t>(buffer_pages_) * ps;
  std::memcpy(dst, page.data(), ps);
  if (number != 0 && key_ != 0) CryptPage(key_, number, dst, ps);
  ++buffer_pages_;
  high_water_ = std::max(high_water_, number + 1);
  return Status::Ok();
}

Status PageSink::Flush() {
  if (buffer_pages_ == 0) return Status::Ok();
  const uint32_t ps = format_.page_size;
  Status s = file_->WriteAt(static_cast<uint64_t>(buffer_first_) * ps, buffer_.data(),
                            static_cast<size_t>(buffer_pages_) * ps);
  buffer_pages_ = 0;
  return s;
}

}  // namespace jet
