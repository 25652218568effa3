#include "jet/format/index_page.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "jet/base/coding.h"

namespace jet {

namespace {

std::string PageError(uint32_t page, const std::string& what) {
  return "index page " + std::to_string(page) + ": " + what;
}

}  // namespace

int CompareIndexBytes(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  size_t n = std::min(a.size(), b.size());
  if (n > 0) {
    int c = std::memcmp(a.data(), b.data(), n);
    if (c != 0) return c < 0 ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

Status IndexPage::Decode(const Format& format, uint32_t page_number, const uint8_t* page,
                         uint32_t page_count, IndexPage* out) {
  out->number_ = page_number;
  JET_RETURN_IF_ERROR(out->DecodeHeader(format, page, page_count));
  size_t used = 0;
  JET_RETURN_IF_ERROR(out->DecodeEntryMask(format, page, &used));
  const size_t area = format.page_size - IndexLayoutFor(format).entries;
  const size_t free_space = GetU16(page + format.data_free_space);
  if (free_space != area - used) {
    return Status::Corrupt(PageError(page_number, "free space " + std::to_string(free_space) +
                                                      " does not match the entries (" +
                                                      std::to_string(area - used) + ")"));
  }
  out->page_.assign(page, page + format.page_size);
  return out->CheckChildren(page_count);
}

// Type, links, level and prefix length; links must lie inside the file.
Status IndexPage::DecodeHeader(const Format& format, const uint8_t* page, uint32_t page_count) {
  const IndexPageLayout& layout = IndexLayoutFor(format);
  const uint8_t type = page[0];
  if (type != static_cast<uint8_t>(PageType::kIndexIntermediate) &&
      type != static_cast<uint8_t>(PageType::kIndexLeaf)) {
    return Status::Corrupt(
        PageError(number_, "not an index page (type " + std::to_string(type) + ")"));
  }
  if (page[1] != 0x01) {
    return Status::Corrupt(PageError(number_, "bad constant byte"));
  }
  leaf_ = type == static_cast<uint8_t>(PageType::kIndexLeaf);
  owner_ = GetU32(page + format.data_owner);
  previous_ = GetU32(page + layout.previous);
  next_ = GetU32(page + layout.next);
  tail_ = GetU32(page + layout.tail);
  level_ = page[layout.level];
  prefix_length_ = layout.prefix_length_size == 1 ? page[layout.prefix_length]
                                                  : GetU16(page + layout.prefix_length);
  const uint32_t links[] = {owner_, previous_, next_, tail_};
  for (uint32_t link : links) {
    if (link >= page_count) {
      return Status::Corrupt(
          PageError(number_, "page pointer " + std::to_string(link) + " past the end"));
    }
  }
  if (owner_ == 0) return Status::Corrupt(PageError(number_, "no owning table"));
  if (leaf_ && tail_ != 0) {
    return Status::Corrupt(PageError(number_, "leaf page with a tail pointer"));
  }
  return Status::Ok();
}

// Entry boundaries from the mask: bit k set means an entry ends k bytes
// into the entry area. *used is where the last entry ends.
Status IndexPage::DecodeEntryMask(const Format& format, const uint8_t* page, size_t* used) {
  const IndexPageLayout& layout = IndexLayoutFor(format);
  const size_t area = format.page_size - layout.entries;
  const size_t min_entry = kIndexRowPointerSize + (leaf_ ? 0 : kIndexChildPointerSize);
  slots_.clear();
  size_t start = 0;
  for (size_t byte = layout.entry_mask; byte < layout.entries; ++byte) {
    uint8_t bits = page[byte];
    while (bits != 0) {
      int bit = __builtin_ctz(bits);
      bits = static_cast<uint8_t>(bits & (bits - 1));
      size_t end = (byte - layout.entry_mask) * 8 + static_cast<size_t>(bit);
      if (end > area) {
        return Status::Corrupt(PageError(number_, "entry mask runs past the page"));
      }
      size_t stored = end - start;  // > 0: bits are distinct and increasing
      size_t full = slots_.empty() ? stored : stored + prefix_length_;
      if (stored == 0 || full < min_entry || full - min_entry > kIndexMaxKeySize) {
        return Status::Corrupt(PageError(number_, "entry " + std::to_string(slots_.size()) +
                                                      " has bad length " + std::to_string(full)));
      }
      if (slots_.empty() && prefix_length_ > stored) {
        return Status::Corrupt(PageError(number_, "shared prefix longer than first entry"));
      }
      slots_.push_back(
          {static_cast<uint16_t>(layout.entries + start), static_cast<uint16_t>(stored)});
      start = end;
    }
  }
  if (slots_.empty() && prefix_length_ != 0) {
    return Status::Corrupt(PageError(number_, "shared prefix on an empty page"));
  }
  *used = start;
  return Status::Ok();
}

// An intermediate page's entries name child pages inside the file.
Status IndexPage::CheckChildren(uint32_t page_count) const {
  if (leaf_) return Status::Ok();
  std::vector<uint8_t> scratch;
  for (size_t i = 0; i < slots_.size(); ++i) {
    IndexEntry e;
    GetEntry(i, &scratch, &e);
    if (e.child == 0 || e.child >= page_count) {
      return Status::Corrupt(PageError(number_, "entry " + std::to_string(i) + " child page " +
                                                    std::to_string(e.child) + " out of range"));
    }
  }
  return Status::Ok();
}

std::vector<uint8_t> IndexPage::Encode(const Format& format, const IndexPageContents& c) {
  const IndexPageLayout& L = IndexLayoutFor(format);
  std::vector<uint8_t> page(format.page_size, 0);
  page[0] = static_cast<uint8_t>(c.leaf ? PageType::kIndexLeaf : PageType::kIndexIntermediate);
  page[1] = 0x01;
  PutU32(&page[format.data_owner], c.owner);
  PutU32(&page[L.previous], c.previous);
  PutU32(&page[L.next], c.next);
  PutU32(&page[L.tail], c.tail);
  if (L.prefix_length_size == 1) page[L.prefix_length] = static_cast<uint8_t>(c.prefix_length);
  else PutU16(&page[L.prefix_length], static_cast<uint16_t>(c.prefix_length));
  page[L.level] = c.level;
  size_t pos = 0;
  for (size_t i = 0; i < c.entries.size(); ++i) {
    const std::span<const uint8_t> stored = c.entries[i].subspan(i == 0 ? 0 : c.prefix_length);
    std::memcpy(&page[L.entries + pos], stored.data(), stored.size());
    pos += stored.size();
    page[L.entry_mask + pos / 8] |= static_cast<uint8_t>(1u << (pos % 8));
  }
  PutU16(&page[format.data_free_space], static_cast<uint16_t>(format.page_size - L.entries - pos));
  return page;
}

void IndexPage::GetEntry(size_t i, std::vector<uint8_t>* scratch, IndexEntry* out) const {
  const Slot& slot = slots_[i];
  const uint8_t* stored = page_.data() + slot.start;
  std::span<const uint8_t> full;
  if (i == 0 || prefix_length_ == 0) {
    full = {stored, slot.length};
  } else {
    const uint8_t* first = page_.data() + slots_[0].start;
    scratch->resize(prefix_length_ + slot.length);
    std::memcpy(scratch->data(), first, prefix_length_);
    std::memcpy(scratch->data() + prefix_length_, stored, slot.length);
    full = {scratch->data(), scratch->size()};
  }
  size_t sort_size = leaf_ ? full.size() : full.size() - kIndexChildPointerSize;
  out->bytes = full.first(sort_size);
  out->key = full.first(sort_size - kIndexRowPointerSize);
  const uint8_t* pointer = full.data() + sort_size - kIndexRowPointerSize;
  out->row.page = GetU24Big(pointer);
  out->row.row = pointer[3];
  out->child = leaf_ ? 0 : GetU32Big(full.data() + sort_size);
}

IndexWalker::IndexWalker(const Format& format, IndexPageSource source, uint32_t page_count,
                         uint32_t table_page, uint32_t root_page, std::string name)
    : format_(format),
      source_(std::move(source)),
      page_count_(page_count),
      table_page_(table_page),
      root_page_(root_page),
      name_(std::move(name)) {}

Status IndexWalker::Fail(uint32_t page, const std::string& what) const {
  return Status::Corrupt("index " + name_ + ", page " + std::to_string(page) + ": " + what);
}

Status IndexWalker::Visit(uint32_t page_number, const std::vector<uint8_t>* upper, bool has_upper) {
  if (page_number == 0 || page_number >= page_count_) {
    uint32_t from = stack_.empty() ? root_page_ : stack_.back().page.number();
    return Fail(from, "points to page " + std::to_string(page_number) + ", out of range");
  }
  uint64_t& word = visited_[page_number / 64];
  const uint64_t bit = uint64_t{1} << (page_number % 64);
  if (word & bit) return Fail(page_number, "reached twice (a cycle or a shared page)");
  word |= bit;
  const size_t depth = stack_.size();
  if (depth >= kMaxDepth) return Fail(page_number, "tree too deep");

  JET_RETURN_IF_ERROR(source_(page_number, &buffer_));
  if (buffer_.size() != format_.page_size) return Fail(page_number, "short page");
  Frame frame;
  Status s = IndexPage::Decode(format_, page_number, buffer_.data(), page_count_, &frame.page);
  if (!s.ok()) return Status::Corrupt("index " + name_ + ", " + s.message());
  const IndexPage& page = frame.page;
  if (page.owner() != table_page_) {
    return Fail(page_number, "belongs to table page " + std::to_string(page.owner()) + ", not " +
                                 std::to_string(table_page_));
  }
  if (last_at_depth_.size() <= depth) {
    last_at_depth_.resize(depth + 1, 0);
    next_at_depth_.resize(depth + 1, 0);
  }
  if (page.previous() != last_at_depth_[depth]) {
    return Fail(page_number, "previous page is " + std::to_string(page.previous()) +
                                 ", the tree says " + std::to_string(last_at_depth_[depth]));
  }
  if (last_at_depth_[depth] != 0 && next_at_depth_[depth] != page_number) {
    return Fail(last_at_depth_[depth], "next page is " + std::to_string(next_at_depth_[depth]) +
                                           ", the tree says " + std::to_string(page_number));
  }
  last_at_depth_[depth] = page_number;
  next_at_depth_[depth] = page.next();
  if (page.leaf()) {
    if (leaf_depth_ == SIZE_MAX) {
      leaf_depth_ = depth;
    } else if (leaf_depth_ != depth) {
      return Fail(page_number, "leaves at different depths");
    }
    if (page.entry_count() == 0 && depth > 0) return Fail(page_number, "empty leaf page");
  } else if (page.entry_count() == 0) {
    return Fail(page_number, "intermediate page without entries");
  }
  if (has_upper) frame.upper = *upper;
  frame.has_upper = has_upper;
  if (observer_) observer_(frame.page);
  stack_.push_back(std::move(frame));
  return Status::Ok();
}

Status IndexWalker::Finish() {
  for (size_t d = 0; d < next_at_depth_.size(); ++d) {
    if (next_at_depth_[d] != 0) {
      return Fail(last_at_depth_[d], "next page " + std::to_string(next_at_depth_[d]) +
                                         " beyond the end of its level");
    }
  }
  finished_ = true;
  return Status::Ok();
}

Status IndexWalker::Next(IndexEntry* entry, bool* done) {
  *done = false;
  if (finished_) {
    *done = true;
    return Status::Ok();
  }
  if (!started_) {
    started_ = true;
    visited_.assign(page_count_ / 64 + 1, 0);
    JET_RETURN_IF_ERROR(Visit(root_page_, nullptr, false));
  }
  while (!stack_.empty()) {
    Frame& f = stack_.back();
    if (f.next_entry < f.page.entry_count()) {
      const size_t i = f.next_entry++;
      const uint32_t number = f.page.number();
      f.page.GetEntry(i, &scratch_, entry);
      if (f.has_upper && CompareIndexBytes(entry->bytes, f.upper) > 0) {
        return Fail(number, "entry " + std::to_string(i) + " above its parent's bound");
      }
      if (f.page.leaf()) {
        if (has_previous_ && CompareIndexBytes(entry->bytes, previous_entry_) <= 0) {
          return Fail(number, "entry " + std::to_string(i) + " out of order");
        }
        if (has_floor_ && CompareIndexBytes(entry->bytes, floor_) <= 0) {
          return Fail(number,
                      "entry " + std::to_string(i) + " not above the parent's entry before it");
        }
        has_floor_ = false;
        previous_entry_.assign(entry->bytes.begin(), entry->bytes.end());
        has_previous_ = true;
        return Status::Ok();
      }
      // Intermediate: entries increase along the page; descend into the child
      // with this entry as its bound, and keep it as the floor of what follows.
      std::vector<uint8_t> bound(entry->bytes.begin(), entry->bytes.end());
      JET_RETURN_IF_ERROR(Visit(entry->child, &bound, true));
      continue;
    }
    if (!f.page.leaf() && !f.tail_done) {
      f.tail_done = true;
      if (f.page.tail() != 0) {
        std::vector<uint8_t> upper = f.upper;
        bool has_upper = f.has_upper;
        JET_RETURN_IF_ERROR(Visit(f.page.tail(), &upper, has_upper));
      }
      continue;
    }
    // Leaving a page: the entry that led here is the floor for what comes next.
    stack_.pop_back();
    if (!stack_.empty()) {
      Frame& parent = stack_.back();
      if (!parent.page.leaf() && !parent.tail_done && parent.next_entry > 0) {
        IndexEntry led;
        parent.page.GetEntry(parent.next_entry - 1, &scratch_, &led);
        floor_.assign(led.bytes.begin(), led.bytes.end());
        has_floor_ = true;
      }
    }
  }
  JET_RETURN_IF_ERROR(Finish());
  *done = true;
  return Status::Ok();
}

}  // namespace jet
