// Independent readers (mdbtools' mdb-export, the mdb-reader package) read the
// same rows, as multisets, from a compacted database and its source, system
// tables included: every compacted corpus file, and fragmented databases the
// builder writes in both formats (so a clone without the corpus checks too).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "jet/builder/builder.h"
#include "jet/compact/compact.h"
#include "jet/check/check.h"
#include "jet/compact/salvage.h"
#include "jet/read/database.h"
#include "jet/read/stored_keys.h"
#include "tests/jet/damage.h"
#include "tests/test_files.h"

#ifndef _WIN32
namespace {

namespace fs = std::filesystem;

const fs::path kTests = fs::path(__FILE__).parent_path().parent_path();

bool Shell(const std::string& cmd, std::string* out) {
  out->clear();
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return false;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
  return pclose(p) == 0;
}

std::vector<std::string> SortedLines(const std::string& s) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < s.size()) {
    size_t end = s.find('\n', start);
    if (end == std::string::npos) end = s.size();
    lines.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

// One line per row: binary values in hex, line breaks in text escaped.
const std::string kMdbExport = "mdb-export -b hex -e";

class OtherReaders {
 public:
  // Empty when mdbtools is present; else why the test skips.
  std::string Missing() const {
    std::string probe;
    if (!Shell("mdb-export --version >/dev/null 2>&1 && echo yes", &probe))
      return "mdbtools absent";
    return "";
  }
  bool have_mdb_reader() const { return have_mdb_reader_; }

  // Compares what each reader reads from every table of `src` and `dst`.
  // Returns the tables both readers read from both files; a table a reader
  // cannot read from the source must be unreadable in the copy too.
  int ExpectSameRows(const fs::path& src, const fs::path& dst) {
    std::string list;
    EXPECT_TRUE(Shell("mdb-tables -1 -S " + Quote(src.string()), &list)) << src;
    // mdb-reader reads each file once, every table in one process.
    std::map<std::string, std::string> src_dump, dst_dump;
    if (have_mdb_reader_) {
      src_dump = MdbReaderDump(src);
      dst_dump = MdbReaderDump(dst);
    }
    int compared = 0;
    for (const std::string& table : SortedLines(list)) {
      if (table.empty()) continue;
      SCOPED_TRACE(src.filename().string() + " " + table);
      bool all_read = true;
      std::string a, b;
      bool ra =
          Shell(kMdbExport + " " + Quote(src.string()) + " " + Quote(table) + " 2>/dev/null", &a);
      bool rb =
          Shell(kMdbExport + " " + Quote(dst.string()) + " " + Quote(table) + " 2>/dev/null", &b);
      EXPECT_EQ(ra, rb) << "mdb-export";
      EXPECT_TRUE(SortedLines(a) == SortedLines(b)) << "mdb-export reads other rows from the copy";
      all_read = ra && rb;
      if (have_mdb_reader_) {
        auto x = src_dump.find(table), y = dst_dump.find(table);
        ra = x != src_dump.end();
        rb = y != dst_dump.end();
        EXPECT_EQ(ra, rb) << "mdb-reader";
        if (ra && rb) {
          EXPECT_TRUE(SortedLines(x->second) == SortedLines(y->second))
              << "mdb-reader reads other rows from the copy";
        }
        all_read = all_read && ra && rb;
      }
      if (all_read) ++compared;
    }
    return compared;
  }

 private:
  // Every table mdb-reader reads from `db`, by name, as its JSON lines;
  // tables it cannot read are absent.
  std::map<std::string, std::string> MdbReaderDump(const fs::path& db) const {
    std::map<std::string, std::string> tables;
    std::string out;
    EXPECT_TRUE(Shell(
        "node " + Quote(dumper_.string()) + " " + Quote(db.string()) + " --every-table 2>/dev/null",
        &out))
        << db;
    std::string* current = nullptr;
    size_t start = 0;
    while (start < out.size()) {
      size_t end = out.find('\n', start);
      if (end == std::string::npos) end = out.size();
      const std::string line = out.substr(start, end - start);
      start = end + 1;
      if (line.rfind("\x01table ", 0) == 0) {
        current = &tables[line.substr(7)];
      } else if (line.rfind("\x01unreadable ", 0) == 0) {
        current = nullptr;
      } else if (current) {
        *current += line + "\n";
      }
    }
    return tables;
  }

  fs::path dumper_ = kTests / "crosscheck" / "mdb_reader_dump.mjs";
  bool have_mdb_reader_ = [this] {
    std::string probe;
    return fs::exists(dumper_.parent_path() / "node_modules" / "mdb-reader") &&
           Shell("node --version >/dev/null 2>&1", &probe);
  }();
};

TEST(CompactCrossRead, OtherReadersSeeTheSameRows) {
  OtherReaders readers;
  if (!readers.Missing().empty()) GTEST_SKIP() << readers.Missing();
  const fs::path corpus = fs::path(UTD_SHARED_DIR) / "corpus";
  if (!fs::exists(corpus)) GTEST_SKIP() << "corpus absent: " << corpus;
  const test_files::ScratchDir scratch("compact-crossread");
  const fs::path& dir = scratch.path();
  int tables = 0;
  for (const auto& e : fs::directory_iterator(corpus)) {
    if (e.path().extension() != ".mdb") continue;
    const fs::path src = e.path();
    const fs::path dst = dir / src.filename();
    if (!jet::CompactDatabase(jet::DefaultEnv(), src, dst).ok()) continue;
    tables += readers.ExpectSameRows(src, dst);
    fs::remove(dst);
  }
  EXPECT_GT(tables, 100) << "tables both readers read from both files";
}

// Fragmented databases the builder writes (deleted rows, orphaned long
// values, pages of two tables mixed), compacted: both readers read every
// table, system tables included, and the same rows from both files.
class BuiltCrossRead : public ::testing::TestWithParam<jet::JetVersion> {};

TEST_P(BuiltCrossRead, OtherReadersSeeTheSameRows) {
  OtherReaders readers;
  if (!readers.Missing().empty()) GTEST_SKIP() << readers.Missing();
  if (!readers.have_mdb_reader())
    std::printf("[ SKIPPED  ] mdb-reader: not installed (npm ci in tests/crosscheck)\n");
  const test_files::ScratchDir scratch("built-crossread");
  const fs::path& dir = scratch.path();
  jet::Recipe recipe;
  jet::Status s = jet::ParseRecipe(test_files::ReadAll(kTests / "recipes" / "fragmented.json"),
                                   GetParam(), &recipe);
  ASSERT_TRUE(s.ok()) << s.ToString();
  const fs::path src = dir / "frag.mdb", dst = dir / "out.mdb";
  s = jet::BuildDatabase(jet::DefaultEnv(), src, GetParam(), recipe);
  ASSERT_TRUE(s.ok()) << s.ToString();
  s = jet::CompactDatabase(jet::DefaultEnv(), src, dst);
  ASSERT_TRUE(s.ok()) << s.ToString();
  std::string list;
  ASSERT_TRUE(Shell("mdb-tables -1 -S " + Quote(src.string()), &list));
  const int tables = static_cast<int>(std::count(list.begin(), list.end(), '\n'));
  EXPECT_GT(tables, 2);
  EXPECT_EQ(readers.ExpectSameRows(src, dst), tables) << "a table one reader cannot read";
  // The rows are there to compare: every live row of the recipe's tables.
  for (const jet::RecipeTable& t : recipe.tables) {
    std::string out;
    ASSERT_TRUE(Shell(kMdbExport + " " + Quote(dst.string()) + " " + Quote(t.name), &out));
    uint64_t expected = 0;
    for (size_t i = 0; i < recipe.tables.size(); ++i) {
      if (recipe.tables[i].name != t.name) continue;
      s = jet::ForEachExpectedRow(recipe, i, [&](const std::string&) {
        ++expected;
        return jet::Status::Ok();
      });
      ASSERT_TRUE(s.ok()) << s.ToString();
    }
    EXPECT_GT(expected, 0u);
    EXPECT_EQ(SortedLines(out).size(), expected + 1) << t.name << ": header and one line per row";
  }
}

// Both readers read a salvage's copy: with nothing lost, the same rows as
// its source; with a data page zeroed, each recipe table's rows among the
// original's, and the error table one row per loss.
TEST_P(BuiltCrossRead, OtherReadersReadASalvagedCopy) {
  OtherReaders readers;
  if (!readers.Missing().empty()) GTEST_SKIP() << readers.Missing();
  const test_files::ScratchDir scratch("salvage-crossread");
  const fs::path& dir = scratch.path();
  jet::Recipe recipe;
  jet::Status s = jet::ParseRecipe(test_files::ReadAll(kTests / "recipes" / "fragmented.json"),
                                   GetParam(), &recipe);
  ASSERT_TRUE(s.ok()) << s.ToString();
  const fs::path src = dir / "frag.mdb", whole = dir / "whole.mdb", damaged = dir / "damaged.mdb",
                 part = dir / "part.mdb";
  ASSERT_TRUE(jet::BuildDatabase(jet::DefaultEnv(), src, GetParam(), recipe).ok());
  jet::SalvageReport report;
  s = jet::SalvageDatabase(jet::DefaultEnv(), src, whole, &report);
  ASSERT_TRUE(s.ok()) << s.ToString();
  EXPECT_TRUE(report.lossless());
  std::string list;
  ASSERT_TRUE(Shell("mdb-tables -1 -S " + Quote(src.string()), &list));
  EXPECT_EQ(readers.ExpectSameRows(src, whole),
            static_cast<int>(std::count(list.begin(), list.end(), '\n')));

  jet::testing::DamageReport damage;
  s = jet::testing::ApplyDamage(src, damaged, "Ordini", jet::testing::Damage::kDataPageZeroed, 1,
                                &damage);
  ASSERT_TRUE(s.ok()) << s.ToString();
  s = jet::SalvageDatabase(jet::DefaultEnv(), damaged, part, &report);
  ASSERT_TRUE(s.ok()) << s.ToString();
  ASSERT_FALSE(report.lossless());
  std::string out, original;
  ASSERT_TRUE(Shell(kMdbExport + " " + Quote(part.string()) + " MSysCompactError", &out));
  EXPECT_EQ(SortedLines(out).size(), report.losses + report.rows_stale + 1)
      << "header and one line per loss";
  for (const jet::RecipeTable& t : recipe.tables) {
    SCOPED_TRACE(t.name);
    ASSERT_TRUE(Shell(kMdbExport + " " + Quote(part.string()) + " " + Quote(t.name), &out));
    ASSERT_TRUE(Shell(kMdbExport + " " + Quote(src.string()) + " " + Quote(t.name), &original));
    const std::vector<std::string> kept = SortedLines(out), all = SortedLines(original);
    EXPECT_TRUE(std::includes(all.begin(), all.end(), kept.begin(), kept.end()));
    if (t.name == "Ordini") {
      EXPECT_EQ(kept.size() + damage.rows_on_page, all.size());
    }
  }
  if (readers.have_mdb_reader()) {
    const std::string dump =
        "node " + Quote((kTests / "crosscheck" / "mdb_reader_dump.mjs").string());
    EXPECT_TRUE(Shell(dump + " " + Quote(part.string()) + " MSysCompactError", &out));
    EXPECT_EQ(SortedLines(out).size(), report.losses + report.rows_stale) << out.substr(0, 400);
  }
}

// Both readers open a salvage's copy whose header page it rebuilt, for
// each damage of the header page alone, of a built database and of a real
// one, and read every user table's rows as from the undamaged source.
TEST_P(BuiltCrossRead, OtherReadersReadACopyWithItsHeaderRebuilt) {
  OtherReaders readers;
  if (!readers.Missing().empty()) GTEST_SKIP() << readers.Missing();
  const test_files::ScratchDir scratch("header-crossread");
  const fs::path& dir = scratch.path();
  jet::Recipe recipe;
  jet::Status s = jet::ParseRecipe(test_files::ReadAll(kTests / "recipes" / "fragmented.json"),
                                   GetParam(), &recipe);
  ASSERT_TRUE(s.ok()) << s.ToString();
  std::vector<fs::path> sources = {dir / "frag.mdb"};
  ASSERT_TRUE(jet::BuildDatabase(jet::DefaultEnv(), sources[0], GetParam(), recipe).ok());
  const fs::path real =
      fs::path(UTD_SHARED_DIR) / "corpus" /
      (GetParam() == jet::JetVersion::kJet4 ? "V2003_testV2003.mdb" : "V1997_testV1997.mdb");
  if (fs::exists(real)) sources.push_back(real);
  const std::string dump =
      "node " + Quote((kTests / "crosscheck" / "mdb_reader_dump.mjs").string());
  for (const fs::path& src : sources) {
    std::string list;
    ASSERT_TRUE(Shell("mdb-tables -1 " + Quote(src.string()), &list));
    const std::string good = test_files::ReadAll(src);
    for (const jet::testing::HeaderDamage& d : jet::testing::HeaderDamages()) {
      SCOPED_TRACE(src.filename().string() + ": " + d.name);
      std::string bytes = good;
      d.apply(&bytes);
      const fs::path damaged = dir / "damaged.mdb", copy = dir / "copy.mdb";
      fs::remove(copy);
      test_files::WriteAll(damaged, bytes);
      jet::SalvageReport report;
      s = jet::SalvageDatabase(jet::DefaultEnv(), damaged, copy, &report);
      ASSERT_TRUE(s.ok()) << s.ToString();
      EXPECT_EQ(report.losses, 1u);
      EXPECT_EQ(report.rows_lost, 0u);
      for (const std::string& table : SortedLines(list)) {
        if (table.empty()) continue;
        SCOPED_TRACE(table);
        std::string a, b;
        ASSERT_TRUE(Shell(kMdbExport + " " + Quote(src.string()) + " " + Quote(table), &a));
        ASSERT_TRUE(Shell(kMdbExport + " " + Quote(copy.string()) + " " + Quote(table), &b));
        EXPECT_TRUE(SortedLines(a) == SortedLines(b))
            << "mdb-export reads other rows from the copy";
        if (!readers.have_mdb_reader()) continue;
        ASSERT_TRUE(Shell(dump + " " + Quote(src.string()) + " " + Quote(table), &a));
        ASSERT_TRUE(Shell(dump + " " + Quote(copy.string()) + " " + Quote(table), &b));
        EXPECT_TRUE(SortedLines(a) == SortedLines(b))
            << "mdb-reader reads other rows from the copy";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BothFormats, BuiltCrossRead,
                         ::testing::Values(jet::JetVersion::kJet4, jet::JetVersion::kJet3),
                         [](const auto& info) {
                           return info.param == jet::JetVersion::kJet4 ? std::string("Jet4")
                                                                       : std::string("Jet3");
                         });

// The real application databases of the field (other code pages, sort
// orders and languages; one damaged where it was found), named one by one:
// every stored key is the one computed from its row, every table exports,
// and a salvage keeps every row the other readers show, losing nothing,
// into a copy that checks sound.
TEST(FieldDatabases, KeyedExportedAndSalvagedWhole) {
  const fs::path field = fs::path(UTD_SHARED_DIR) / "corpus" / "field";
  if (!fs::is_directory(field)) GTEST_SKIP() << "no field databases at " << field;
  OtherReaders readers;
  if (!readers.Missing().empty()) GTEST_SKIP() << readers.Missing();
  test_files::ScratchDir dir("field");
  for (const char* name : {"lottery_pt_jet3.mdb", "shop_pt_jet3.mdb", "publish_cp1255_jet3.mdb",
                           "sales_es_jet4_damaged.mdb"}) {
    SCOPED_TRACE(name);
    const fs::path src = field / name, copy = dir / name;
    std::unique_ptr<jet::Database> db;
    ASSERT_TRUE(jet::Database::Open(jet::DefaultEnv(), src, &db).ok());
    jet::StoredKeysReport keys;
    ASSERT_TRUE(jet::CompareStoredKeys(db.get(), 10, &keys).ok());
    EXPECT_GT(keys.entries, 0u);
    EXPECT_EQ(keys.differ, 0u);
    EXPECT_EQ(keys.unkeyed, 0u);

    jet::SalvageReport report;
    const jet::Status s = jet::SalvageDatabase(jet::DefaultEnv(), src, copy, &report);
    ASSERT_TRUE(s.ok()) << s.ToString();
    EXPECT_TRUE(report.lossless());
    EXPECT_EQ(report.rows_lost, 0u);
    jet::CheckReport check;
    ASSERT_TRUE(jet::CheckDatabase(jet::DefaultEnv(), copy, jet::CheckOptions{}, &check).ok());
    EXPECT_TRUE(check.sound());

    std::string list, out, a, b;
    ASSERT_TRUE(Shell("mdb-tables -1 " + Quote(src.string()), &list));
    for (const std::string& table : SortedLines(list)) {
      if (table.empty()) continue;
      SCOPED_TRACE(table);
      EXPECT_TRUE(Shell(std::string(JETDB_PATH) + " export " + Quote(src.string()) + " " +
                            Quote(table) + " >/dev/null",
                        &out));
      ASSERT_TRUE(Shell(kMdbExport + " " + Quote(src.string()) + " " + Quote(table), &a));
      ASSERT_TRUE(Shell(kMdbExport + " " + Quote(copy.string()) + " " + Quote(table), &b));
      EXPECT_TRUE(SortedLines(a) == SortedLines(b));
    }
  }
}

}  // namespace
#endif
