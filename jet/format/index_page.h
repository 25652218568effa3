// Index pages: intermediate (0x03) and leaf (0x04) pages of a physical
// index's B-tree, and an in-order walk over a whole tree.
//
// Page layout (little-endian header, big-endian entries):
//   0  type, 1 constant 0x01, 2 free space, 4 owning table definition page
//   Jet 3: 8 previous, 12 next, 16 tail, 20 prefix length (1 byte),
//          21 level, 22 entry mask (226 bytes), entries from 0xf8
//   Jet 4: 8 write stamp, 12 previous, 16 next, 20 tail, 24 prefix length
//          (2 bytes), 26 level, 27 entry mask (453 bytes), entries from 0x1e0
// The entry mask has one bit per byte of the entry area, set where an entry
// ends. The first entry is stored whole; every later one omits the first
// `prefix length` bytes, which it shares with the first.
// A leaf entry is key bytes + 3-byte page + 1-byte row (big-endian, part of
// the sort order); an intermediate entry adds a 4-byte big-endian child page
// and equals the last entry below that child. The tail page of an
// intermediate page is one more child after the last entry's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "jet/base/status.h"
#include "jet/format/format.h"

namespace jet {

// Flag bytes that open each column's part of a key.
inline constexpr uint8_t kIndexKeyAscendingStart = 0x7f;
inline constexpr uint8_t kIndexKeyAscendingNull = 0x00;
inline constexpr uint8_t kIndexKeyDescendingStart = 0x80;
inline constexpr uint8_t kIndexKeyDescendingNull = 0xff;

inline constexpr size_t kIndexRowPointerSize = 4;  // 3-byte page, 1-byte row
inline constexpr size_t kIndexChildPointerSize = 4;
// Keys are at most 510 bytes; anything much longer is not an index entry.
inline constexpr size_t kIndexMaxKeySize = 1024;

struct IndexPageLayout {
  size_t previous;
  size_t next;
  size_t tail;
  size_t prefix_length;
  size_t prefix_length_size;  // bytes of the prefix length field
  size_t level;
  size_t entry_mask;
  size_t entries;  // start of the entry area (end of the mask)
};

inline constexpr IndexPageLayout kJet3IndexPageLayout = {
    .previous = 8,
    .next = 12,
    .tail = 16,
    .prefix_length = 20,
    .prefix_length_size = 1,
    .level = 21,
    .entry_mask = 22,
    .entries = 0xf8,
};
inline constexpr IndexPageLayout kJet4IndexPageLayout = {
    .previous = 12,
    .next = 16,
    .tail = 20,
    .prefix_length = 24,
    .prefix_length_size = 2,
    .level = 26,
    .entry_mask = 27,
    .entries = 0x1e0,
};

inline const IndexPageLayout& IndexLayoutFor(const Format& f) {
  return f.IsJet4() ? kJet4IndexPageLayout : kJet3IndexPageLayout;
}

// One entry, as bytes that stay valid until the page (or walker) moves on.
struct IndexEntry {
  std::span<const uint8_t> key;    // the encoded column values
  std::span<const uint8_t> bytes;  // key + row pointer: what the index sorts
  RowPointer row;
  uint32_t child = 0;  // intermediate entries only
};

// Compares two entries' sort bytes the way the index orders them.
int CompareIndexBytes(std::span<const uint8_t> a, std::span<const uint8_t> b);

// What an index page holds, for writing one: its links and level, the
// prefix every entry after the first shares with the first, and the whole
// entries in order (intermediate: each with its child page).
struct IndexPageContents {
  bool leaf = true;
  uint32_t owner = 0;
  uint32_t previous = 0;
  uint32_t next = 0;
  uint32_t tail = 0;
  uint8_t level = 0;
  size_t prefix_length = 0;
  std::vector<std::span<const uint8_t>> entries;
};

// A decoded index page. Holds a copy of the page and the position of every
// entry; full entries are rebuilt (prefix + stored part) on demand.
class IndexPage {
 public:
  // Validates everything that can be checked on the page alone: type, mask,
  // lengths, prefix, free space, pointers below `page_count`.
  static Status Decode(const Format& format, uint32_t page_number, const uint8_t* page,
                       uint32_t page_count, IndexPage* out);
  // The page (page_size bytes) holding `contents`, which must fit.
  static std::vector<uint8_t> Encode(const Format& format, const IndexPageContents& contents);

  uint32_t number() const { return number_; }
  bool leaf() const { return leaf_; }
  uint32_t owner() const { return owner_; }
  uint32_t previous() const { return previous_; }
  uint32_t next() const { return next_; }
  uint32_t tail() const { return tail_; }
  uint8_t level() const { return level_; }
  size_t prefix_length() const { return prefix_length_; }
  size_t entry_count() const { return slots_.size(); }

  // Rebuilds entry i into `scratch` and points `out` into it.
  void GetEntry(size_t i, std::vector<uint8_t>* scratch, IndexEntry* out) const;

 private:
  struct Slot {
    uint16_t start;   // offset of the stored part in the page
    uint16_t length;  // stored bytes
  };
  Status DecodeHeader(const Format& format, const uint8_t* page, uint32_t page_count);
  Status DecodeEntryMask(const Format& format, const uint8_t* page, size_t* used);
  Status CheckChildren(uint32_t page_count) const;
  uint32_t number_ = 0;
  bool leaf_ = true;
  uint32_t owner_ = 0;
  uint32_t previous_ = 0;
  uint32_t next_ = 0;
  uint32_t tail_ = 0;
  uint8_t level_ = 0;
  size_t prefix_length_ = 0;
  std::vector<uint8_t> page_;
  std::vector<Slot> slots_;
};

// Reads page `number` into `out` (page_size bytes, decrypted).
using IndexPageSource = std::function<Status(uint32_t number, std::vector<uint8_t>* out)>;

// Walks a physical index from its root in key order, yielding leaf entries.
// Checks as it goes: every page is an index page of the owning table, reached
// once (cycles and shared pages are refused, with a bitmap over page numbers),
// all leaves at one depth, sibling links match the tree, entries strictly
// increase, and each intermediate entry bounds the entries below it.
// Memory: one decoded page per tree level plus the bitmap.
class IndexWalker {
 public:
  IndexWalker(const Format& format, IndexPageSource source, uint32_t page_count,
              uint32_t table_page, uint32_t root_page, std::string name);

  // Sets *done when the walk is over; otherwise fills *entry, valid until the
  // next call.
  Status Next(IndexEntry* entry, bool* done);

  // Called once for every page the walk reaches, before its entries.
  void set_page_observer(std::function<void(const IndexPage&)> observer) {
    observer_ = std::move(observer);
  }

  static constexpr size_t kMaxDepth = 32;

 private:
  struct Frame {
    IndexPage page;
    size_t next_entry = 0;
    bool tail_done = false;
    std::vector<uint8_t> upper;  // entries below must not exceed this (empty: none)
    bool has_upper = false;
  };
  Status Visit(uint32_t page_number, const std::vector<uint8_t>* upper, bool has_upper);
  Status Fail(uint32_t page, const std::string& what) const;
  Status Finish();

  const Format& format_;
  IndexPageSource source_;
  uint32_t page_count_;
  uint32_t table_page_;
  uint32_t root_page_;
  std::string name_;
  bool started_ = false;
  bool finished_ = false;
  std::vector<uint64_t> visited_;
  std::vector<Frame> stack_;
  std::vector<uint32_t> last_at_depth_;  // last page seen at each depth
  std::vector<uint32_t> next_at_depth_;  // its next pointer
  size_t leaf_depth_ = SIZE_MAX;
  std::vector<uint8_t> buffer_;
  std::vector<uint8_t> scratch_;
  std::vector<uint8_t> previous_entry_;
  bool has_previous_ = false;
  std::vector<uint8_t> floor_;  // next leaf entry must exceed this
  bool has_floor_ = false;
  std::function<void(const IndexPage&)> observer_;
};

}  // namespace jet
