// The corpus of real databases (../shared/corpus): tests that read it skip,
// saying so, where it is absent.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "jet/base/env.h"
#include "jet/format/table_def.h"
#include "jet/read/database.h"

namespace jet::testing {

inline std::filesystem::path Corpus() { return std::filesystem::path(UTD_SHARED_DIR) / "corpus"; }

// Every database of the corpus, sorted.
inline std::vector<std::filesystem::path> CorpusFiles() {
  std::vector<std::filesystem::path> v;
  for (const auto& e : std::filesystem::directory_iterator(Corpus()))
    if (e.path().extension() == ".mdb") v.push_back(e.path());
  std::sort(v.begin(), v.end());
  return v;
}

// The corpus database `name`, opened, and the definition of its table
// `table` (fatal failures where either cannot be read).
inline void OpenCorpusTable(const char* name, const std::string& table,
                            std::unique_ptr<Database>* db, TableDef* def) {
  ASSERT_TRUE(Database::Open(DefaultEnv(), Corpus() / name, db).ok());
  const CatalogEntry* e = (*db)->catalog().FindTable(table);
  ASSERT_NE(e, nullptr);
  ASSERT_TRUE((*db)->ReadTable(*e, def).ok());
}

}  // namespace jet::testing

#define REQUIRE_CORPUS()                                           \
  do {                                                             \
    if (!std::filesystem::is_directory(::jet::testing::Corpus()))  \
      GTEST_SKIP() << "no corpus at " << ::jet::testing::Corpus(); \
  } while (0)
