// Data pages holding the very bytes of another: a misdirected write put a
// page of a table over another of its pages, so one of the two lost its own
// rows and the other's stand twice. No two pages of a sound table hold the
// same rows.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "jet/format/data_page.h"
#include "jet/read/pager.h"

namespace jet {

class PageCopies {
 public:
  // The page seen earlier whose bytes `page`'s are, when it holds rows, or 0.
  uint32_t CopyOf(Pager* pager, const DataPage& page);
  void Clear() { by_hash_.clear(); }

 private:
  std::unordered_multimap<size_t, uint32_t> by_hash_;
};

}  // namespace jet
