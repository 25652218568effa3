// The keys an index stores against the keys computed from the rows its
// entries point to (index_key.h): a diagnostic of the key encoder on the
// database at hand (`jetdb check --keys`). It judges nothing: the checker
// and the compaction decide what is damage.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "jet/base/status.h"
#include "jet/format/format.h"
#include "jet/read/database.h"

namespace jet {

struct KeyDifference {
  std::string index;  // "Table.Index"
  RowPointer row;
  std::vector<uint8_t> stored;
  std::vector<uint8_t> computed;
};

struct StoredKeysReport {
  uint64_t entries = 0;  // entries read
  uint64_t matched = 0;  // whose computed key equals the stored one
  uint64_t differ = 0;   // whose computed key differs
  uint64_t unkeyed = 0;  // whose key could not be computed
  // Why entries could not be keyed: "Table.Index: reason" and how many.
  std::map<std::string, uint64_t> unkeyed_reasons;
  std::vector<KeyDifference> differences;  // the first `max_differences`
  // Indexes whose walk stopped early (damage the checker reports).
  std::vector<std::string> unwalked;
};

// Compares every entry of every index of every table, system tables too.
// kIo when a read fails; damage never stops it.
Status CompareStoredKeys(Database* db, size_t max_differences, StoredKeysReport* report);

}  // namespace jet
