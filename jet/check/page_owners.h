// Which object uses each page of the file: a page two objects use is damage.
// One owner per page, so memory is bounded by the file's page count.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "jet/base/progress.h"
#include "jet/check/findings.h"
#include "jet/format/format.h"

namespace jet {

class PageOwners {
 public:
  // Page 0 belongs to the header.
  PageOwners(uint32_t pages, Findings* findings);

  uint32_t pages() const { return static_cast<uint32_t>(owners_.size()); }
  // The object using `page`, 0 when none does.
  uint32_t owner(uint32_t page) const { return owners_[page]; }

  // Records that `object` uses `page` (`what`: "index page"); false, with
  // damage reported, when the page is outside the file or another object's.
  bool Claim(uint32_t page, uint32_t object, const char* what);
  // The page holding a usage-map row is shared by the maps of several
  // objects: it belongs to the usage-map rows, not to `object`.
  void ClaimMapRow(RowPointer where, uint32_t object, const char* what);
  // A table's map of its own pages is its alone: a row another table's
  // definition names too is one definition written over the other.
  void ClaimOwnedMapRow(RowPointer where, uint32_t object);

  // Pages claimed so far are the check's progress.
  void set_progress(ProgressReporter* progress) { progress_ = progress; }

 private:
  void Claimed();

  Findings* findings_;
  ProgressReporter* progress_ = nullptr;
  uint32_t claimed_ = 0;
  std::vector<uint32_t> owners_;
  uint32_t map_rows_object_;  // data pages holding usage-map rows
  std::map<uint32_t, uint32_t> owned_map_rows_;  // row -> the table whose map it is
};

}  // namespace jet
