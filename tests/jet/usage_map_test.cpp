// Usage maps as the platform writes them in healthy files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "jet/base/coding.h"
#include "jet/base/env.h"
#include "jet/builder/builder.h"
#include "jet/builder/builder_recipe.h"
#include "jet/check/check.h"
#include "jet/compact/compact.h"
#include "jet/format/usage_map.h"
#include "jet/read/database.h"
#include "jet/read/usage_map_reader.h"
#include "tests/test_files.h"

namespace jet {
namespace {

namespace fs = std::filesystem;

std::string Describe(const CheckReport& r) {
  std::string s;
  for (const CheckFinding& f : r.findings) s += "\n  " + f.ToString();
  return s;
}

// A global usage map of the reference kind, as the platform leaves it in a
// healthy file: its first entry names a usage-map page (here one appended to
// the file, marking the pages the built map marked free, if any), the others name
// none, as 0 or as a negative number (80 ff ff ff, ff ff ff ff). Such a file
// checks sound and compacts into a sound copy with every row.
class ReferenceGlobalMap : public ::testing::TestWithParam<JetVersion> {
 protected:
  test_files::ScratchDir dir_{"usage-map"};
};

TEST_P(ReferenceGlobalMap, ChecksSoundAndCompacts) {
  const JetVersion version = GetParam();
  const Format& f = version == JetVersion::kJet4 ? kJet4Format : kJet3Format;
  const std::string json = R"({"seed": 7, "tables": [
    {"name": "Ordini", "rows": 300, "delete": 0.3, "rewrite_long_values": 0.3,
     "columns": [{"name": "Id", "type": "long", "autonumber": true},
                 {"name": "Cliente", "type": "text", "length": 30},
                 {"name": "Note", "type": "memo", "max_length": 3000}],
     "indexes": [{"name": "PrimaryKey", "columns": ["Id"], "primary": true},
                 {"name": "PerId", "columns": ["-Id"]}]}]})";
  Recipe recipe;
  ASSERT_TRUE(ParseRecipe(json, version, &recipe).ok());
  const fs::path path = dir_ / "reference.mdb";
  ASSERT_TRUE(BuildDatabase(DefaultEnv(), path, version, recipe).ok());

  // The pages the built (inline) map marks free.
  std::vector<uint32_t> free_pages;
  uint32_t page_count = 0;
  {
    std::unique_ptr<Database> db;
    ASSERT_TRUE(Database::Open(DefaultEnv(), path, &db).ok());
    UsageMap map;
    ASSERT_TRUE(ReadUsageMap(db->pager(), {kGlobalUsageMapPage, 0}, &map).ok());
    ASSERT_EQ(map.kind, kUsageMapInline);
    page_count = db->pager()->page_count();
    for (size_t i = 0; i < map.bitmap.size() * 8; ++i) {
      const uint64_t p = map.start_page + i;
      if (p < page_count && (map.bitmap[i / 8] >> (i % 8) & 1))
        free_pages.push_back(static_cast<uint32_t>(p));
    }
  }

  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  std::vector<uint8_t> page(f.page_size);
  file.seekg(std::streamoff{kGlobalUsageMapPage} * f.page_size);
  file.read(reinterpret_cast<char*>(page.data()), f.page_size);
  // Row 0 is the first row placed: from its offset to the end of the page.
  const size_t start = GetU16(&page[f.data_row_offsets]) & kRowOffsetMask;
  const size_t size = f.page_size - start;
  ASSERT_GE(size, 1u + 4 * 4);
  const uint32_t map_page = page_count;
  uint8_t* row = &page[start];
  std::fill(row, row + size, 0);
  row[0] = kUsageMapReference;
  PutU32(row + 1, map_page);
  PutU32(row + 5, 0xffffff80);  // stored 80 ff ff ff
  PutU32(row + 9, 0);
  PutU32(row + 13, 0xffffffff);
  file.seekp(std::streamoff{kGlobalUsageMapPage} * f.page_size);
  file.write(reinterpret_cast<const char*>(page.data()), f.page_size);
  std::vector<uint8_t> bitmap_page(f.page_size, 0);
  bitmap_page[0] = static_cast<uint8_t>(PageType::kUsageMap);
  bitmap_page[1] = 0x01;
  for (uint32_t p : free_pages)
    bitmap_page[kUsageMapPageBitmapOffset + p / 8] |= static_cast<uint8_t>(1u << (p % 8));
  file.seekp(std::streamoff{map_page} * f.page_size);
  file.write(reinterpret_cast<const char*>(bitmap_page.data()), f.page_size);
  ASSERT_TRUE(file.good());
  file.close();

  CheckReport report;
  ASSERT_TRUE(CheckDatabase(DefaultEnv(), path, CheckOptions(), &report).ok());
  EXPECT_TRUE(report.sound()) << report.damage << " damage:" << Describe(report);
  const uint64_t rows = report.rows;
  EXPECT_GT(rows, 0u);

  const fs::path copy = dir_ / "copy.mdb";
  CompactStats stats;
  Status s = CompactDatabase(DefaultEnv(), path, copy, &stats);
  ASSERT_TRUE(s.ok()) << s.ToString();
  CheckReport copied;
  ASSERT_TRUE(CheckDatabase(DefaultEnv(), copy, CheckOptions(), &copied).ok());
  EXPECT_TRUE(copied.sound()) << copied.damage << " damage:" << Describe(copied);
  EXPECT_EQ(copied.rows, rows);
}

INSTANTIATE_TEST_SUITE_P(BothFormats, ReferenceGlobalMap,
                         ::testing::Values(JetVersion::kJet3, JetVersion::kJet4),
                         [](const ::testing::TestParamInfo<JetVersion>& i) {
                           return i.param == JetVersion::kJet4 ? std::string("Jet4")
                                                               : std::string("Jet3");
                         });

}  // namespace
}  // namespace jet
