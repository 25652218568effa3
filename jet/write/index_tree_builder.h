// An index's B-tree, written bottom-up from its entries in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "jet/base/status.h"
#include "jet/format/format.h"

namespace jet {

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
