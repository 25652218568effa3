// The database builder: writes a new Jet 3 or Jet 4 database from a recipe
// (builder_recipe.h): header, global usage map, the system catalog with
// its permissions, queries and relationships tables and their indexes, then
// the recipe's tables with rows generated from its seed, their long values
// and index trees. Fragmentation is what use leaves: deleted rows keep their
// slots, rewritten long values leave orphans behind, and tables that grow in
// turns mix their pages. Rows are streamed; memory stays bounded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "jet/base/env.h"
#include "jet/base/status.h"
#include "jet/builder/builder_recipe.h"
#include "jet/format/format.h"

namespace jet {

struct BuildStats {
  uint32_t pages = 0;
  uint64_t rows = 0;  // live rows of the recipe's tables
  uint64_t deleted_rows = 0;
  uint64_t long_values = 0;  // written out of line
  uint64_t orphaned_long_values = 0;
  uint64_t index_entries = 0;
};

// Builds the database at `path`, which must not exist. It is written under a
// temporary name beside it and moved into place only when complete and
// flushed. kInvalidArgument / kUnsupported: the recipe was refused (nothing written);
// kExists, kIoError, kNoSpace: the file system failed (nothing left behind).
Status BuildDatabase(Env* env, const std::filesystem::path& path, JetVersion version,
                     const Recipe& recipe, BuildStats* stats = nullptr);

// The live rows the builder writes for table `table` of the recipe, in
// storage order, each as the JSON object `jetdb export` prints for it.
Status ForEachExpectedRow(const Recipe& recipe, size_t table,
                          const std::function<Status(const std::string& line)>& fn);

}  // namespace jet
