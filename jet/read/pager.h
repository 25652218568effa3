// Reads pages of a database by number through a ReadableFile, decrypting
// them when the database is encoded, and keeps a bounded LRU cache. The file
// is never mapped or loaded whole.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "jet/base/env.h"
#include "jet/base/status.h"
#include "jet/format/header.h"
#include "jet/format/page.h"

namespace jet {

class Pager {
 public:
  static constexpr size_t kDefaultCachePages = 512;
  // Pages read with a miss that continues an earlier one (the page asked
  // for and those after it): scans read in blocks, not page by page, while
  // a lookup elsewhere in the file reads only its page.
  static constexpr uint32_t kReadAhead = 8;
  // Scans followed at once: a walk over a table's pages stays a scan while
  // its long values are read from pages elsewhere.
  static constexpr size_t kScans = 4;

  // Reads and decodes the header page (with the pages that show the format,
  // header.h). `file` must outlive the pager. A password-protected database
  // opens (has_password is set), as does one whose header page is damaged
  // (Header::damage); callers that read data must refuse the first, and the
  // second unless they rebuild the header.
  static Status Open(ReadableFile* file, std::unique_ptr<Pager>* out,
                     size_t cache_pages = kDefaultCachePages);

  const Header& header() const { return header_; }
  const Format& format() const { return *header_.format; }
  uint32_t page_size() const { return header_.page_size(); }
  // Whole pages in the file (a partial trailing page is not counted).
  uint32_t page_count() const { return page_count_; }

  // Page `n`, decrypted. Fails with kCorrupt when n is past the end.
  Status Get(uint32_t n, PageRef* out);

  // Number of reads from the file so far.
  uint64_t reads() const { return reads_; }

 private:
  static constexpr uint32_t kNone = 0xffffffffu;
  // A cached page: its buffer and its place in the recency list.
  struct Slot {
    std::shared_ptr<PageBuffer> page;
    uint32_t newer = kNone;
    uint32_t older = kNone;
  };

  Pager(ReadableFile* file, const Header& h, uint32_t page_count, size_t cache_pages);
  // The slot to fill with page `n`: a free one while the cache grows, else the
  // least recently used one, unlinked and dropped from the table.
  uint32_t TakeSlot();
  // Fills slot `s` with page `n` from `bytes` (null: read it from the file)
  // and makes it the most recent.
  Status Fill(uint32_t s, uint32_t n, const uint8_t* bytes);
  // Reads `count` pages from `n` on into slots in one scattered read.
  Status ReadScan(uint32_t n, uint32_t count, PageRef* out);
  void LinkNewest(uint32_t s);
  void Unlink(uint32_t s);
  // Open-addressed table from page number to slot (linear probing).
  uint32_t Find(uint32_t n) const;
  void TableInsert(uint32_t n, uint32_t s);
  void TableErase(uint32_t n);

  ReadableFile* file_;
  Header header_;
  uint32_t page_count_;
  size_t capacity_;
  uint64_t reads_ = 0;
  // The page after the last read of each scan followed, and the next one to
  // give up for a new scan.
  std::array<uint32_t, kScans> next_miss_;
  size_t oldest_scan_ = 0;
  std::vector<uint8_t> batch_;  // a block read whole, for files that cannot scatter
  std::vector<uint8_t> spare_;  // where a scattered read puts a page already cached
  std::vector<Slot> slots_;  // grows to capacity_, then reused
  uint32_t newest_ = kNone;
  uint32_t oldest_ = kNone;
  struct TableEntry {
    uint32_t page = kNone;
    uint32_t slot = kNone;
  };
  std::vector<TableEntry> table_;  // a power of two, at least twice capacity_
};

}  // namespace jet
