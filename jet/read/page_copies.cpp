#include "jet/read/page_copies.h"

#include <algorithm>
#include <functional>
#include <string_view>

namespace jet {

uint32_t PageCopies::CopyOf(Pager* pager, const DataPage& page) {
  if (page.LiveRows() == 0) return 0;
  const size_t size = pager->page_size();
  const std::string_view bytes(reinterpret_cast<const char*>(page.bytes()), size);
  const size_t hash = std::hash<std::string_view>{}(bytes);
  auto [first, last] = by_hash_.equal_range(hash);
  for (auto it = first; it != last; ++it) {
    PageRef earlier;
    if (it->second != page.number() && pager->Get(it->second, &earlier).ok() &&
        std::equal(earlier->data(), earlier->data() + size, page.bytes()))
      return it->second;
  }
  by_hash_.emplace(hash, page.number());
  return 0;
}

}  // namespace jet
