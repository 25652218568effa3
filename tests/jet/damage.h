// A damage generator for repair tests: copies a database and damages one
// structure of one table the way field damage looks (garbled or zeroed
// pages, wrong bits, wrong counts). Every kind says whether a repair can
// keep every row (the structure is redundant) or rows are at stake.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "jet/base/status.h"

namespace jet::testing {

enum class Damage {
  kPrimaryKeyLeafGarbled,     // entry bytes of one leaf page of the primary key overwritten
  kPrimaryKeyLeafZeroed,      // one leaf page of the primary key all zeros
  kSecondaryIndexLeafZeroed,  // one leaf page of another index all zeros
  kIndexIntermediateZeroed,   // the root of a multi-level index all zeros
  kMapPageDropped,            // a data page with live rows left out of the table's map
  kMapForeignPageAdded,       // another table's data page added to the table's map
  kGlobalMapGarbled,          // the global usage map's bits overwritten
  kRowCountWrong,             // the definition's row count off
  kFreeSpaceWrong,            // a data page's free-space field wrong
  kDataPageZeroed,            // a data page with live rows all zeros (rows lost)
  kLongValuePageZeroed,       // a long-value page a row refers to all zeros (values lost)
  kDataPageTorn,          // the second half of a data page zeroed, its slots intact (a torn write)
  kRowColumnCountZeroed,  // one row's column count 0
  kDataPagesExchanged,    // two data pages of the table exchanged
  kStalePageOutsideMap,   // a copy of a data page at the end, in use, in no map (stale rows)
  kFileCutShort,          // the file cut short at a data page of the table
  kDefinitionsExchanged,  // column bytes exchanged between the definitions of two tables
  kAutonumberLowered,     // the definition's autonumber value below the column's largest
  kMapNamesIndexPage,     // one of the table's index pages added to its map
  kCatalogMapZeroed,      // the catalog's usage-map row all zeros: a map of no pages
  kDefinitionPagesSwapped,  // the table's definition page and another table's exchanged whole
  kGlobalMapPageZeroed,     // the page holding the global usage map all zeros
  kMapNamesPagePastEnd,     // the table's map also marks a page past the end of the file
  kDataPageWrittenOver,     // one data page of the table copied over another (rows twice)
  kSectorZeroed,            // one 512-byte sector of a data page all zeros
  kDefinitionWrittenOver,   // another table's definition page copied over the table's
};

struct DamageKind {
  Damage damage;
  const char* name;
  bool lossy;  // rows or values of the source cannot all be kept
};

// Every kind, in a fixed order.
const std::vector<DamageKind>& DamageKinds();

struct DamageReport {
  std::string what;           // "table Ordini: leaf page 12 of index PrimaryKey zeroed"
  uint32_t page = 0;          // the page damaged
  uint64_t rows_on_page = 0;  // data pages: live rows the page held
};

// Writes `dst` (which must not exist): a copy of `src` with `damage` applied
// to table `table`. kUnsupported when the table has no structure of that
// kind (no primary key, a one-level index, no long value...): the caller
// picks another table or skips. `seed` chooses which page among several.
Status ApplyDamage(const std::filesystem::path& src, const std::filesystem::path& dst,
                   const std::string& table, Damage damage, uint32_t seed, DamageReport* report);

// Every user table's rows of the database at `path` as
// "table|field|field...", long values by their content (or left out),
// sorted: a multiset that a compaction must keep. A salvage's error table is
// not among them; system tables are when `system_tables` says so.
Status RowsOf(const std::filesystem::path& path, bool with_long_values,
              std::vector<std::string>* rows, bool system_tables = false);

// Whether `part` is a sub-multiset of `whole` (both sorted).
bool Includes(const std::vector<std::string>& whole, const std::vector<std::string>& part);

// Rows of `a` not in `b` and of `b` not in `a` (both sorted), as multisets.
size_t RowsApart(const std::vector<std::string>& a, const std::vector<std::string>& b);

// Damage confined to the header page, as it comes from the field: applied
// to a database's bytes in place.
struct HeaderDamage {
  const char* name;
  std::function<void(std::string* bytes)> apply;
};

// The signature zeroed, the format version flipped, the masked area zeroed,
// and four bytes flipped in the password field, the database key and over
// the sort order; in this order.
const std::vector<HeaderDamage>& HeaderDamages();

}  // namespace jet::testing
