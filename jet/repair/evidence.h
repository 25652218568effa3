// Facts the repair weighs, before any decision: who each page's header
// says owns it, what each index entry says of the row it names, what a
// table's definition and map say, and where rows written to another page
// went. No decision is taken here.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "jet/base/status.h"
#include "jet/format/page.h"
#include "jet/format/table_def.h"
#include "jet/read/pager.h"
#include "jet/repair/plan.h"
#include "jet/repair/row_key.h"

namespace jet::repair {

// Owner of a page that is no data page.
constexpr uint32_t kNoDataPage = 0xffffffff;

// What an index entry says of the row it names, beside the row's bytes.
enum class EntryVerdict : int8_t {
  kDiffers = -1,  // the row cannot be read, or its key is not the entry's
  kUnknown = 0,   // the key cannot be computed here
  kAgrees = 1,
};

struct EntryProbe {
  uint32_t row = 0;   // the row pointer the entry names
  uint32_t leaf = 0;  // the leaf page the entry sits on
  EntryVerdict verdict = EntryVerdict::kUnknown;
};

// One index as its tree gives it: entries, or why the tree cannot be walked.
struct IndexProbe {
  Status walk;                      // ok when every page could be walked in key order
  std::vector<EntryProbe> entries;  // tree order
  std::vector<EntryProbe> by_row;   // the same, by row pointer
  StoredKeys differing_keys;        // row -> the key its entry holds, where it is not the row's
  // Row -> the key its entry holds, where the encoder cannot compute the
  // row's key or computes another one from characters no agreeing entry of
  // this index shows (its tables may be what is wrong, not the row).
  StoredKeys unverified;
  std::string unverified_why;      // the first such entry's, as the summary names it
  bool unverified_differ = false;  // some of them hold a key the encoder computes otherwise
  bool intact() const { return walk.ok(); }
  // The entry naming `row`, or null.
  const EntryProbe* Find(uint32_t row) const {
    auto it = std::lower_bound(by_row.begin(), by_row.end(), row,
                               [](const EntryProbe& e, uint32_t r) { return e.row < r; });
    return it != by_row.end() && it->row == row ? &*it : nullptr;
  }
};

// What a table's definition and maps say, before its pages are read.
struct TableProbe {
  TableDef def;
  std::string name;
  bool system = false;
  bool map_read = false;
  uint64_t map_past_end = 0;     // pages the map marks past the end of the file
  std::vector<uint32_t> mapped;  // pages the map marks, ascending
  uint64_t rows_weighed = 0;     // live rows read to weigh the definition
};

// What reading a table's pages found: its live rows, and those of them
// whose bytes do not hold together (losses already).
// Page -> the rows the table's intact indexes name there.
using NamedRows = std::map<uint32_t, std::set<uint32_t>>;

struct RowsFound {
  std::vector<uint32_t> live;     // sorted
  std::vector<uint32_t> damaged;  // sorted
  // Rows whose autonumber value is above the table's counter, which says
  // no such value was ever given out: (row, value), by row.
  std::vector<std::pair<uint32_t, int64_t>> beyond_counter;
  bool BeyondCounter(uint32_t r) const {
    auto it = std::lower_bound(beyond_counter.begin(), beyond_counter.end(),
                               std::make_pair(r, std::numeric_limits<int64_t>::min()));
    return it != beyond_counter.end() && it->first == r;
  }
  bool Live(uint32_t r) const { return std::binary_search(live.begin(), live.end(), r); }
  bool Damaged(uint32_t r) const { return std::binary_search(damaged.begin(), damaged.end(), r); }
};

// fn(page number, page) for every page after the header that can be read.
Status ForEachReadablePage(Pager* pager, const std::function<void(uint32_t, const PageRef&)>& fn);
// Per page, the table its header names (data pages), else kNoDataPage.
Status ReadPageOwners(Pager* pager, std::vector<uint32_t>* owners);
// The definition of the table at `page`, read from `at` where it sits
// elsewhere (0: at `page`).
Status ReadTableDefAs(Pager* pager, uint32_t page, uint32_t at, TableDef* out);
IndexProbe ProbeIndex(Pager* pager, const TableDef& def, const PhysicalIndex& pi);
NamedRows RowsNamedByIntactIndexes(const std::vector<IndexProbe>& indexes);
void FindMovedRows(const std::vector<uint32_t>& table_pages, Pager* pager, RowKeys* keys,
                   std::vector<IndexProbe>* indexes, std::map<uint32_t, uint32_t>* moved,
                   std::vector<bool>* repointed);
// Bytes as lower-case hexadecimal.
std::string Hex(std::span<const uint8_t> bytes);

}  // namespace jet::repair
