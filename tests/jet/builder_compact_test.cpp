// Compaction on databases the builder makes, so that a clone without the
// shared corpus still compacts real fragmented files: deleted rows, orphaned
// long values and tables whose pages mix, in both formats.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "jet/builder/builder.h"
#include "jet/check/check.h"
#include "jet/compact/compact.h"
#include "jet/read/database.h"
#include "jet/read/table_reader.h"
#include "jet/read/value.h"
#include "tests/test_files.h"

namespace {

namespace fs = std::filesystem;

const fs::path kRecipes = fs::path(__FILE__).parent_path().parent_path() / "recipes";

// Every row of every table, system tables included, as JSON, sorted per table.
std::vector<std::pair<std::string, std::vector<std::string>>> AllRows(const fs::path& path) {
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  std::unique_ptr<jet::Database> db;
  jet::Status s = jet::Database::Open(jet::DefaultEnv(), path, &db);
  EXPECT_TRUE(s.ok()) << s.ToString();
  if (!s.ok()) return out;
  for (const jet::CatalogEntry* e : db->catalog().Tables(true)) {
    jet::TableDef def;
    EXPECT_TRUE(db->ReadTable(*e, &def).ok());
    jet::TableReader reader(db->pager(), &def, jet::ForeignPage::kSkip);
    jet::ValueDecoder decoder(db->pager(), db->header().code_page);
    std::vector<std::string> rows;
    for (;;) {
      bool has = false;
      s = reader.Next(&has);
      EXPECT_TRUE(s.ok()) << s.ToString();
      if (!s.ok() || !has) break;
      std::string line;
      for (const jet::ColumnDef* c : def.ColumnsInOrder()) {
        jet::Field f;
        jet::Value v;
        EXPECT_TRUE(reader.row().GetField(*c, &f).ok());
        EXPECT_TRUE(decoder.Decode(*c, f, &v).ok());
        // Table ids move with their definitions; compare everything else.
        if (e->name == "MSysObjects" && c->name == "Id") continue;
        if (e->name == "MSysACEs" && c->name == "ObjectId") continue;
        line += c->name + "=";
        EXPECT_TRUE(jet::AppendJsonValue(v, &line).ok());
        line += ";";
      }
      rows.push_back(std::move(line));
    }
    std::sort(rows.begin(), rows.end());
    out.push_back({e->name, std::move(rows)});
  }
  std::sort(out.begin(), out.end());
  return out;
}

class BuiltCompaction : public ::testing::TestWithParam<jet::JetVersion> {};

TEST_P(BuiltCompaction, CompactsFragmentedBuildSoundDenseAndStable) {
  const jet::JetVersion version = GetParam();
  const test_files::ScratchDir scratch("builder-compact");
  const fs::path& dir = scratch.path();
  jet::Recipe recipe;
  jet::Status s =
      jet::ParseRecipe(test_files::ReadAll(kRecipes / "fragmented.json"), version, &recipe);
  ASSERT_TRUE(s.ok()) << s.ToString();
  const fs::path src = dir / "frag.mdb", dense = dir / "dense.mdb";
  const fs::path out1 = dir / "out1.mdb", out2 = dir / "out2.mdb";
  ASSERT_TRUE(jet::BuildDatabase(jet::DefaultEnv(), src, version, recipe).ok());
  recipe.unfragmented = true;
  ASSERT_TRUE(jet::BuildDatabase(jet::DefaultEnv(), dense, version, recipe).ok());
  const std::string source_bytes = test_files::ReadAll(src);

  jet::CompactStats stats;
  s = jet::CompactDatabase(jet::DefaultEnv(), src, out1, &stats);
  ASSERT_TRUE(s.ok()) << s.ToString();
  EXPECT_EQ(test_files::ReadAll(src), source_bytes) << "the source was modified";

  jet::CheckReport report;
  ASSERT_TRUE(jet::CheckDatabase(jet::DefaultEnv(), out1, jet::CheckOptions{}, &report).ok());
  EXPECT_TRUE(report.sound()) << (report.findings.empty() ? "" : report.findings[0].ToString());

  const auto source_rows = AllRows(src);
  EXPECT_EQ(AllRows(out1), source_rows);
  EXPECT_EQ(AllRows(dense), source_rows) << "the dense build holds other rows";

  // Deleted rows and orphaned long values are gone: no larger than the dense
  // build of the same rows (within the target's 5 percent), well below the source.
  const auto size = [](const fs::path& p) { return static_cast<double>(fs::file_size(p)); };
  EXPECT_LE(size(out1), 1.05 * size(dense))
      << "output " << size(out1) << ", dense build " << size(dense);
  EXPECT_LT(size(out1), 0.8 * size(src));
  std::printf("source %.0f, compacted %.0f, dense build %.0f bytes (ratio %.3f)\n", size(src),
              size(out1), size(dense), size(out1) / size(dense));

  s = jet::CompactDatabase(jet::DefaultEnv(), out1, out2);
  ASSERT_TRUE(s.ok()) << s.ToString();
  EXPECT_EQ(test_files::ReadAll(out1), test_files::ReadAll(out2))
      << "a second compaction changed bytes";
}

INSTANTIATE_TEST_SUITE_P(BothFormats, BuiltCompaction,
                         ::testing::Values(jet::JetVersion::kJet4, jet::JetVersion::kJet3),
                         [](const auto& info) {
                           return info.param == jet::JetVersion::kJet4 ? std::string("Jet4")
                                                                       : std::string("Jet3");
                         });

}  // namespace
