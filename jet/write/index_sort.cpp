#include "jet/write/index_sort.h"

#include <algorithm>

#include "jet/base/coding.h"
#include "jet/format/index_page.h"

namespace jet {

void AppendIndexRowPointer(RowPointer row, std::vector<uint8_t>* entry) {
  uint8_t p[kIndexRowPointerSize];
  PutU24Big(p, row.page);
  p[3] = row.row;
  entry->insert(entry->end(), p, p + kIndexRowPointerSize);
}

namespace {
// Entries whose size tells the room the rest will take.
constexpr size_t kSizeSample = 256;
}  // namespace

bool IndexEntrySort::Add(std::span<const uint8_t> key, RowPointer row) {
  if (entries_.size() == kSizeSample && expected_ > kSizeSample) {
    // A quarter more than the sample shows: the arena rarely grows by
    // copying, and room not filled takes no memory.
    arena_.reserve(std::min(arena_.size() / kSizeSample * expected_ / 4 * 5, budget_->limit));
  }
  entries_.push_back({static_cast<uint32_t>(arena_.size()), static_cast<uint32_t>(key.size())});
  arena_.insert(arena_.end(), key.begin(), key.end());
  AppendIndexRowPointer(row, &arena_);
  const size_t bytes = key.size() + kIndexRowPointerSize + sizeof(entries_[0]);
  held_ += bytes;
  budget_->used += bytes;
  return budget_->used <= budget_->limit;
}

RowPointer IndexEntrySort::row(size_t k) const {
  const uint8_t* p = arena_.data() + entries_[k].first + entries_[k].second;
  return RowPointer{GetU24Big(p), p[3]};
}

void IndexEntrySort::SetRow(size_t k, RowPointer row) {
  uint8_t* p = arena_.data() + entries_[k].first + entries_[k].second;
  PutU24Big(p, row.page);
  p[3] = row.row;
}

void IndexEntrySort::Sort() {
  auto less = [&](const auto& a, const auto& b) {
    return CompareIndexBytes({arena_.data() + a.first, a.second + kIndexRowPointerSize},
                             {arena_.data() + b.first, b.second + kIndexRowPointerSize}) < 0;
  };
  // Entries copied from a tree mostly come in order already: one pass
  // tells, where sorting would compare each entry many times.
  if (std::is_sorted(entries_.begin(), entries_.end(), less)) return;
  std::sort(entries_.begin(), entries_.end(), less);
}

void IndexEntrySort::Release() {
  budget_->used -= std::min(budget_->used, held_);
  held_ = 0;
  std::vector<uint8_t>().swap(arena_);
  std::vector<std::pair<uint32_t, uint32_t>>().swap(entries_);
}

}  // namespace jet
