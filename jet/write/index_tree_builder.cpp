#include "jet/write/index_tree_builder.h"

#include <algorithm>

#include "jet/base/coding.h"
#include "jet/format/index_page.h"

namespace jet {

IndexTreeBuilder::IndexTreeBuilder(const Format& format, uint32_t table_page, Allocate allocate,
                                   Emit emit)
    : format_(format),
      table_page_(table_page),
      allocate_(std::move(allocate)),
      emit_(std::move(emit)) {}

namespace {
size_t CommonPrefix(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}
}  // namespace

// Bytes the open page's entries take, with `extra` appended, under the prefix
// they would share. The prefix never reaches into the row pointer.
size_t IndexTreeBuilder::StoredSize(const Level& level, const Pending* extra) const {
  size_t n = level.entries.size() + (extra ? 1 : 0);
  if (n == 0) return 0;
  size_t total = level.total + (extra ? extra->bytes.size() : 0);
  if (n == 1) return total;
  size_t prefix = std::min(level.min_key, extra ? extra->key_size : SIZE_MAX);
  const auto& last = extra ? extra->bytes : level.entries.back().bytes;
  prefix = std::min(prefix, CommonPrefix(level.entries.front().bytes, last));
  prefix = std::min(prefix,
                    IndexLayoutFor(format_).prefix_length_size == 1 ? size_t{255} : size_t{0xffff});
  return total - prefix * (n - 1);
}

Status IndexTreeBuilder::Add(std::span<const uint8_t> entry, size_t key_size) {
  if (entry.size() < key_size + kIndexRowPointerSize)
    return Status::Internal("index entry shorter than its key");
  ++count_;
  return AddAt(0, Pending{std::vector<uint8_t>(entry.begin(), entry.end()), key_size});
}

Status IndexTreeBuilder::AddAt(size_t depth, Pending entry) {
  const IndexPageLayout& L = IndexLayoutFor(format_);
  const size_t area = format_.page_size - L.entries;
  if (levels_.size() <= depth) levels_.resize(depth + 1);
  if (entry.bytes.size() > area) return Status::Unsupported("index entry larger than a page");
  if (!levels_[depth].has_number) {
    levels_[depth].number = allocate_();
    levels_[depth].has_number = true;
  }
  if (!levels_[depth].entries.empty() && StoredSize(levels_[depth], &entry) > area) {
    uint32_t next = allocate_();
    JET_RETURN_IF_ERROR(Close(depth, next, false));
  }
  Level& level = levels_[depth];
  level.total += entry.bytes.size();
  level.min_key = std::min(level.min_key, entry.key_size);
  level.entries.push_back(std::move(entry));
  return Status::Ok();
}

// Writes the open page of `depth`, linking it to `next_number` (0: none), and
// hands its last entry to the level above unless it is the root.
Status IndexTreeBuilder::Close(size_t depth, uint32_t next_number, bool last) {
  const IndexPageLayout& L = IndexLayoutFor(format_);
  Level& level = levels_[depth];
  const bool leaf = depth == 0;
  IndexPageContents page;
  page.leaf = leaf;
  page.owner = table_page_;
  page.previous = level.previous;
  page.next = next_number;
  page.level = static_cast<uint8_t>(depth);
  if (level.entries.size() > 1) {
    size_t prefix = SIZE_MAX;
    for (const auto& e : level.entries) prefix = std::min(prefix, e.key_size);
    prefix =
        std::min(prefix, CommonPrefix(level.entries.front().bytes, level.entries.back().bytes));
    page.prefix_length = std::min(prefix, L.prefix_length_size == 1 ? size_t{255} : size_t{0xffff});
  }
  for (const Pending& e : level.entries) page.entries.push_back(e.bytes);
  const uint32_t number = level.number;
  pages_.push_back(number);
  JET_RETURN_IF_ERROR(emit_(number, IndexPage::Encode(format_, page)));

  Pending up;
  bool has_up = !level.entries.empty() && !(last && depth + 1 >= levels_.size());
  if (has_up) {
    up.bytes = level.entries.back().bytes;
    up.key_size = level.entries.back().key_size;
    if (!leaf) up.bytes.resize(up.bytes.size() - kIndexChildPointerSize);
    uint8_t child[4];
    PutU32Big(child, number);
    up.bytes.insert(up.bytes.end(), child, child + 4);
  }
  level.entries.clear();
  level.total = 0;
  level.min_key = SIZE_MAX;
  level.previous = number;
  level.number = next_number;
  level.has_number = next_number != 0;
  if (has_up) JET_RETURN_IF_ERROR(AddAt(depth + 1, std::move(up)));
  return Status::Ok();
}

Status IndexTreeBuilder::Finish(uint32_t* root, std::vector<uint32_t>* pages) {
  if (levels_.empty()) {
    levels_.resize(1);
    levels_[0].number = allocate_();
    levels_[0].has_number = true;
  }
  // Close from the bottom: each close may push one entry into the level above.
  for (size_t depth = 0; depth < levels_.size(); ++depth) {
    bool top = depth + 1 == levels_.size();
    if (!levels_[depth].has_number) continue;
    // A level above that has only ever held one page's worth means this level
    // is the root only when it is the top.
    JET_RETURN_IF_ERROR(Close(depth, 0, top));
    if (top) {
      *root = pages_.back();
      break;
    }
  }
  *pages = pages_;
  return Status::Ok();
}

}  // namespace jet
