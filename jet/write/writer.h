// Encoders for the pages a compaction writes: data and long-value pages,
// usage maps (inline and by reference), index trees, and the page sink that
// encrypts pages the way the source was encrypted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "jet/format/data_page.h"
#include "jet/base/env.h"
#include "jet/format/format.h"
#include "jet/base/status.h"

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

// Builds one data page (or long-value page): slots grow from the header,
// rows from the end of the page downwards.
class DataPageBuilder {
 public:
  static constexpr size_t kMaxRows = 255;  // a row number is one byte

  explicit DataPageBuilder(const Format& format);
  void Reset(uint32_t owner);
  bool empty() const { return count_ == 0; }
  size_t row_count() const { return count_; }
  // Free bytes for one more row (its slot included); 0 when no slot is left.
  size_t Room() const;
  // Appends a row; the caller checked Room(). Returns its row number.
  uint8_t Add(std::span<const uint8_t> row);
  // Overwrites 4 bytes at `offset` into row `row` (already added).
  void PatchU32(uint8_t row, size_t offset, uint32_t value);
  // Room for a row of `n` bytes.
  bool Fits(size_t n) const { return n > 0 && n <= Room(); }
  // The finished page (header and free-space count filled in).
  const std::vector<uint8_t>& Finish();
  size_t free_space() const { return free_; }

 private:
  const Format& format_;
  std::vector<uint8_t> page_;
  size_t count_ = 0;
  size_t low_ = 0;   // end of the slot table
  size_t high_ = 0;  // start of the lowest row
  size_t free_ = 0;
};

// Largest row a data page holds.
size_t MaxRowSize(const Format& format);

// Builds an index tree bottom-up from entries given in sorted order. Pages
// are numbered through `allocate`, which returns the next output page.
class IndexTreeBuilder {
 public:
  struct Page {
    uint32_t number;
    std::vector<uint8_t> bytes;
  };
  // `emit` receives each finished page (in any order).
  using Emit = std::function<Status(uint32_t number, std::span<const uint8_t> page)>;
  using Allocate = std::function<uint32_t()>;

  IndexTreeBuilder(const Format& format, uint32_t table_page, Allocate allocate, Emit emit);
  // Entry bytes: key + 4-byte row pointer. Must arrive in strictly increasing order.
  // `key_size` is the length of the key part.
  Status Add(std::span<const uint8_t> entry, size_t key_size);
  // Finishes every level; *root is the root page. Every page built is listed
  // in *pages.
  Status Finish(uint32_t* root, std::vector<uint32_t>* pages);

 private:
  struct Pending {
    std::vector<uint8_t> bytes;  // full entry (leaf: key+pointer)
    size_t key_size;
  };
  struct Level {
    std::vector<Pending> entries;  // entries of the open page
    size_t total = 0;              // their full lengths
    size_t min_key = SIZE_MAX;     // shortest key among them
    uint32_t number = 0;           // page number of the open page
    uint32_t previous = 0;
    bool has_number = false;
  };
  size_t StoredSize(const Level& level, const Pending* extra) const;
  Status AddAt(size_t depth, Pending entry);
  Status Close(size_t depth, uint32_t next_number, bool last);

  const Format& format_;
  uint32_t table_page_;
  Allocate allocate_;
  Emit emit_;
  std::vector<Level> levels_;
  std::vector<uint32_t> pages_;
  uint64_t count_ = 0;
};

}  // namespace jet
