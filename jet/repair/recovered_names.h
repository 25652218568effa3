// Names of tables whose catalog rows are lost, read back from the keys the
// catalog's indexes still hold for those rows.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "jet/format/table_def.h"
#include "jet/read/pager.h"

namespace jet {

// For each definition page of `pages`, the name the catalog's indexes give
// it: the entry of the Id index names a row and its id (whose low 24 bits
// are the table's definition page), the entry of the (ParentId, Name) index
// for the same row holds the name's key. A key folds case and drops accents
// and what the sort ignores, so a name is taken only when the name read
// back keys to exactly the stored key: spelled with a capital and then small
// letters (or, where that keys otherwise, all capitals), which the platform
// takes for the same name. A spelling of `known` (the platform's system
// tables, names other tables of the database hold) whose key is the stored
// one comes first: it keeps the name's case. Pages without such a name are
// left out. Index pages that cannot be read end the walk of that index;
// nothing here fails.
std::map<uint32_t, std::string> NamesFromCatalogIndexes(Pager* pager, const TableDef& catalog,
                                                        const std::set<uint32_t>& pages,
                                                        const std::vector<std::string>& known);

// The catalog flags of the platform's system table named `name` (exact
// case), as the corpus's catalogs hold them; nothing for any other name.
std::optional<uint32_t> SystemTableFlags(const std::string& name);

// The platform's system table whose columns are exactly `def`'s (by name,
// in any order), for those whose columns no user table would have; empty
// for any other definition.
std::string SystemTableByColumns(const TableDef& def);

}  // namespace jet
