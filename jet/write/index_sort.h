// Sorting an index's entries before its tree is built, in bounded memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "jet/format/format.h"
#include "jet/format/index_page.h"

namespace jet {

// Bytes of entries held for sorting before a write is refused rather than
// let memory grow with the data.
inline constexpr size_t kMaxIndexSortBytes = 96u << 20;

// What the sorts drawing on it hold, against one limit.
struct IndexSortBudget {
  size_t limit = kMaxIndexSortBytes;
  size_t used = 0;
};

// Appends an index entry's row pointer (3-byte page, 1-byte row, big-endian)
// after its key.
void AppendIndexRowPointer(RowPointer row, std::vector<uint8_t>* entry);

// An index's entries (key + row pointer) gathered in any order, then read
// back in the index's order: by their bytes, key and pointer as one string.
class IndexEntrySort {
 public:
  explicit IndexEntrySort(IndexSortBudget* budget) : budget_(budget) {}
  ~IndexEntrySort() { Release(); }
  IndexEntrySort(const IndexEntrySort&) = delete;
  IndexEntrySort& operator=(const IndexEntrySort&) = delete;

  // Adds an entry. False when the budget is now exceeded: the caller refuses
  // the write.
  bool Add(std::span<const uint8_t> key, RowPointer row);
  // Room for `entries` entries ahead, when the caller knows how many come:
  // their bytes too, once the first entries show their size.
  void Reserve(size_t entries) {
    entries_.reserve(entries);
    expected_ = entries;
  }
  void Sort();

  size_t size() const { return entries_.size(); }
  // Entry k (after Sort(): in order): key + row pointer.
  std::span<const uint8_t> entry(size_t k) const {
    return {arena_.data() + entries_[k].first, entries_[k].second + kIndexRowPointerSize};
  }
  size_t key_size(size_t k) const { return entries_[k].second; }
  // The row entry k names, and a new one for it (before Sort()).
  RowPointer row(size_t k) const;
  void SetRow(size_t k, RowPointer row);

  // Frees the entries and gives their bytes back to the budget.
  void Release();

 private:
  IndexSortBudget* budget_;
  std::vector<uint8_t> arena_;  // entries' bytes, back to back
  // Arena offset and key size: the budget keeps offsets within 32 bits.
  std::vector<std::pair<uint32_t, uint32_t>> entries_;
  size_t held_ = 0;  // counted against the budget
  size_t expected_ = 0;
};

}  // namespace jet
