// Reads pages of a database by number through a ReadableFile, decrypting
// them when the database is encoded, and keeps a bounded LRU cache. The file
// is never mapped or loaded whole.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

#include "jet/base/env.h"
#include "jet/format/header.h"
#include "jet/format/page.h"
#include "jet/base/status.h"

namespace jet {


class Pager {
 public:
  static constexpr size_t kDefaultCachePages = 512;
  // Pages read with each miss (the page asked for and those after it):
  // scans read in blocks, not page by page.
  static constexpr uint32_t kDefaultReadAhead = 8;

  // Reads and decodes the header page. `file` must outlive the pager.
  // A password-protected database opens (has_password is set); callers that
  // read data must refuse it.
  static Status Open(ReadableFile* file, std::unique_ptr<Pager>* out,
                     size_t cache_pages = kDefaultCachePages);

  const Header& header() const { return header_; }
  const Format& format() const { return *header_.format; }
  uint32_t page_size() const { return header_.page_size(); }
  // Whole pages in the file (a partial trailing page is not counted).
  uint32_t page_count() const { return page_count_; }

  // Page `n`, decrypted. Fails with kCorrupt when n is past the end.
  Status Get(uint32_t n, PageRef* out);
  // Reads page `n` into `out` (page_size bytes) without using the cache.
  Status ReadUncached(uint32_t n, uint8_t* out);


  // Number of reads from the file so far.
  uint64_t reads() const { return reads_; }
  void set_read_ahead(uint32_t pages) { read_ahead_ = pages ? pages : 1; }

 private:
  Pager(ReadableFile* file, const Header& h, uint32_t page_count, size_t cache_pages)
      : file_(file), header_(h), page_count_(page_count), capacity_(cache_pages ? cache_pages : 1) {}
  PageRef Insert(uint32_t n, const uint8_t* bytes);

  ReadableFile* file_;
  Header header_;
  uint32_t page_count_;
  size_t capacity_;
  uint64_t reads_ = 0;
  uint32_t read_ahead_ = kDefaultReadAhead;
  std::vector<uint8_t> batch_;
  std::list<PageRef> lru_;  // most recent first
  std::unordered_map<uint32_t, std::list<PageRef>::iterator> index_;
};

}  // namespace jet
