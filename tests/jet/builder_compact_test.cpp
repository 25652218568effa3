// Compaction on databases the builder makes, so that a clone without the
// shared corpus still compacts real fragmented files: deleted rows, orphaned
// long values and tables whose pages mix, in both formats; and a memo the
// builder writes compressed, read back from the build and from its copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "jet/base/text.h"
#include "jet/builder/builder.h"
#include "jet/check/check.h"
#include "jet/compact/compact.h"
#include "jet/compact/verify_copy.h"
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

namespace jet {
namespace {

// Memos the builder writes compressed with two-byte runs: XML with Greek
// prose, whose spaces, commas and "</" between Greek letters stay in
// two-byte runs, over several long-value pages. Export, compaction and the
// check of another engine's copy all read it back as written.
TEST(BuiltCompactionText, BuilderWrittenXmlMemoReadsBack) {
  namespace fs = std::filesystem;
  const test_files::ScratchDir scratch("text");
  const fs::path& dir = scratch.path();

  std::string xml = "<?xml-stylesheet href=\"style.xsl\" type=\"text/xsl\"?>\n<doc>\n";
  for (int i = 0; i < 300; ++i)
    xml += "<p n=\"" + std::to_string(i) +
           "\">\xce\x9a\xce\xb1\xce\xbb\xce\xb7\xce\xbc\xce\xad\xcf\x81\xce\xb1 "
           "\xce\xba\xcf\x8c\xcf\x83\xce\xbc\xce\xb5, "
           "\xce\xb1\xcf\x85\xcf\x84\xcf\x8c \xce\xb5\xce\xaf\xce\xbd\xce\xb1\xce\xb9 "
           "\xce\xad\xce\xbd\xce\xb1 "
           "\xce\xba\xce\xb5\xce\xaf\xce\xbc\xce\xb5\xce\xbd\xce\xbf.</p>\n";
  xml += "</doc>\n";
  std::u16string units;
  ASSERT_TRUE(Utf8ToUtf16(xml, &units).ok());
  std::vector<uint8_t> stored;
  EncodeJet4Text(units, true, &stored);
  ASSERT_EQ(stored[0], 0xff);
  ASSERT_GT(stored.size(), 3 * 4096u);  // several long-value pages
  const uint8_t greek_space_greek[] = {0xb1, 0x03, ' ',
                                       0x00, 0xba, 0x03};  // "α κ" in a two-byte run
  ASSERT_NE(std::search(stored.begin(), stored.end(), std::begin(greek_space_greek),
                        std::end(greek_space_greek)),
            stored.end());

  Recipe recipe;
  RecipeTable table;
  table.name = "Docs";
  table.rows = 3;
  RecipeColumn id, body;
  id.name = "Id";
  id.type = ColumnType::kLong;
  id.autonumber = true;
  body.name = "Body";
  body.type = ColumnType::kMemo;
  body.values = {xml, "short \xce\xb1, \xce\xb2"};
  table.columns = {id, body};
  recipe.tables = {table};
  const fs::path db_path = dir / "xml.mdb", copy_path = dir / "xml-compacted.mdb";
  ASSERT_TRUE(BuildDatabase(DefaultEnv(), db_path, JetVersion::kJet4, recipe).ok());
  ASSERT_TRUE(CompactDatabase(DefaultEnv(), db_path, copy_path).ok());
  EXPECT_TRUE(VerifyCopy(DefaultEnv(), db_path, copy_path).ok());

  for (const fs::path& path : {db_path, copy_path}) {
    std::unique_ptr<Database> db;
    ASSERT_TRUE(Database::Open(DefaultEnv(), path, &db).ok());
    const CatalogEntry* entry = db->catalog().FindTable("Docs");
    ASSERT_NE(entry, nullptr);
    TableDef def;
    ASSERT_TRUE(db->ReadTable(*entry, &def).ok());
    const ColumnDef* column = nullptr;
    for (const ColumnDef& c : def.columns)
      if (c.name == "Body") column = &c;
    ASSERT_NE(column, nullptr);
    TableReader reader(db->pager(), &def, ForeignPage::kSkip);
    ValueDecoder decoder(db->pager(), db->header().code_page);
    std::vector<std::string> bodies;
    for (;;) {
      bool has_row = false;
      ASSERT_TRUE(reader.Next(&has_row).ok());
      if (!has_row) break;
      Field field;
      Value value;
      ASSERT_TRUE(reader.row().GetField(*column, &field).ok());
      ASSERT_TRUE(decoder.Decode(*column, field, &value).ok());
      bodies.push_back(value.bytes);
    }
    EXPECT_EQ(bodies, (std::vector<std::string>{xml, body.values[1], xml})) << path;
  }
}

}  // namespace
}  // namespace jet
