// The output file as whole pages.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "jet/base/env.h"
#include "jet/base/status.h"
#include "jet/format/format.h"

namespace jet {

// Writes whole pages of the output file, encrypting them when the database
// is encoded. Consecutive pages are gathered into large writes.
class PageSink {
 public:
  PageSink(WritableFile* file, const Format& format, uint32_t database_key);
  // `page` holds page_size plain bytes; it is left unchanged.
  Status Write(uint32_t number, std::span<const uint8_t> page);
  // Writes what is buffered.
  Status Flush();
  uint32_t high_water() const { return high_water_; }  // 1 + highest page written

 private:
  WritableFile* file_;
  const Format& format_;
  uint32_t key_;
  std::vector<uint8_t> buffer_;
  uint32_t buffer_first_ = 0;
  uint32_t buffer_pages_ = 0;
  uint32_t high_water_ = 0;
};

}  // namespace jet
