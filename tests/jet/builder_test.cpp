// The database builder: every recipe of tests/recipes builds, in both
// formats, a database the checker finds sound, whose tables hold exactly the
// rows the recipe generates (read back by this engine and by two independent
// readers); bad recipes are refused; text keys match the platform's.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "jet/builder/builder.h"
#include "jet/builder/builder_keys.h"
#include "jet/check/check.h"
#include "jet/format/index_page.h"
#include "jet/read/database.h"
#include "jet/read/table_reader.h"
#include "jet/read/value.h"
#include "tests/jet/fault_env.h"
#include "tests/test_files.h"

namespace {

namespace fs = std::filesystem;

const fs::path kRecipes = fs::path(__FILE__).parent_path().parent_path() / "recipes";

using test_files::ReadAll;
using test_files::ScratchDir;

jet::Status LoadRecipe(const std::string& name, jet::JetVersion v, jet::Recipe* r) {
  return jet::ParseRecipe(ReadAll(kRecipes / name), v, r);
}

// A table's rows as `jetdb export` prints them.
std::vector<std::string> ExportRows(jet::Database* db, const std::string& table) {
  std::vector<std::string> rows;
  const jet::CatalogEntry* e = db->catalog().FindTable(table);
  EXPECT_NE(e, nullptr) << table;
  if (!e) return rows;
  jet::TableDef def;
  EXPECT_TRUE(db->ReadTable(*e, &def).ok());
  jet::TableReader reader(db->pager(), &def, jet::ForeignPage::kSkip);
  jet::ValueDecoder decoder(db->pager(), db->header().code_page);
  const auto columns = def.ColumnsInOrder();
  jet::JsonRow json;
  for (const jet::ColumnDef* c : columns) json.AddColumn(c->name);
  for (;;) {
    bool has = false;
    jet::Status s = reader.Next(&has);
    EXPECT_TRUE(s.ok()) << s.ToString();
    if (!s.ok() || !has) break;
    std::string line;
    json.Begin(&line);
    for (size_t i = 0; i < columns.size(); ++i) {
      jet::Field f;
      jet::Value v;
      EXPECT_TRUE(reader.row().GetField(*columns[i], &f).ok());
      s = decoder.Decode(*columns[i], f, &v);
      EXPECT_TRUE(s.ok()) << s.ToString();
      EXPECT_TRUE(json.Append(i, v, &line).ok());
    }
    json.End(&line);
    rows.push_back(std::move(line));
  }
  return rows;
}

struct RecipeCase {
  const char* file;
  jet::JetVersion version;
};

const RecipeCase kCases[] = {
    {"all_types.json", jet::JetVersion::kJet4},
    {"all_types_jet3.json", jet::JetVersion::kJet3},
    {"all_types_jet3.json", jet::JetVersion::kJet4},
    {"small_tables.json", jet::JetVersion::kJet4},
    {"small_tables.json", jet::JetVersion::kJet3},
    {"long_values.json", jet::JetVersion::kJet4},
    {"long_values.json", jet::JetVersion::kJet3},
    {"fragmented.json", jet::JetVersion::kJet4},
    {"fragmented.json", jet::JetVersion::kJet3},
    {"wide_table.json", jet::JetVersion::kJet4},
    {"wide_table.json", jet::JetVersion::kJet3},
};

std::string CaseName(const RecipeCase& c) {
  std::string n = c.file;
  n = n.substr(0, n.find('.'));
  return n + (c.version == jet::JetVersion::kJet4 ? "_jet4.mdb" : "_jet3.mdb");
}

TEST(Builder, RecipesBuildSoundDatabasesWithExactlyTheirRows) {
  ScratchDir dir("builder-recipes");
  for (const RecipeCase& c : kCases) {
    SCOPED_TRACE(CaseName(c));
    jet::Recipe recipe;
    jet::Status s = LoadRecipe(c.file, c.version, &recipe);
    ASSERT_TRUE(s.ok()) << s.ToString();
    const fs::path db_path = dir.path() / CaseName(c);
    jet::BuildStats stats;
    s = jet::BuildDatabase(jet::DefaultEnv(), db_path, c.version, recipe, &stats);
    ASSERT_TRUE(s.ok()) << s.ToString();
    EXPECT_FALSE(fs::exists(db_path.string() + ".building"));

    jet::CheckReport report;
    s = jet::CheckDatabase(jet::DefaultEnv(), db_path, jet::CheckOptions{}, &report);
    ASSERT_TRUE(s.ok()) << s.ToString();
    EXPECT_TRUE(report.sound()) << (report.findings.empty() ? "" : report.findings[0].ToString());
    EXPECT_EQ(report.pages, stats.pages);

    std::unique_ptr<jet::Database> db;
    ASSERT_TRUE(jet::Database::Open(jet::DefaultEnv(), db_path, &db).ok());
    EXPECT_EQ(db->format().version, c.version);
    uint64_t rows = 0;
    for (size_t t = 0; t < recipe.tables.size(); ++t) {
      std::vector<std::string> expected;
      ASSERT_TRUE(jet::ForEachExpectedRow(recipe, t, [&](const std::string& line) {
                    expected.push_back(line);
                    return jet::Status::Ok();
                  }).ok());
      std::vector<std::string> got = ExportRows(db.get(), recipe.tables[t].name);
      ASSERT_EQ(got.size(), expected.size()) << recipe.tables[t].name;
      for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expected[i]) << "row " << i;
      rows += got.size();
    }
    EXPECT_EQ(rows, stats.rows);
  }
}

TEST(Builder, SameRecipeGivesSameBytes) {
  ScratchDir dir("builder-same");
  jet::Recipe recipe;
  ASSERT_TRUE(LoadRecipe("fragmented.json", jet::JetVersion::kJet4, &recipe).ok());
  ASSERT_TRUE(
      jet::BuildDatabase(jet::DefaultEnv(), dir.path() / "a.mdb", jet::JetVersion::kJet4, recipe)
          .ok());
  ASSERT_TRUE(
      jet::BuildDatabase(jet::DefaultEnv(), dir.path() / "b.mdb", jet::JetVersion::kJet4, recipe)
          .ok());
  EXPECT_EQ(ReadAll(dir.path() / "a.mdb"), ReadAll(dir.path() / "b.mdb"));
  // An existing file is never replaced.
  jet::Status s =
      jet::BuildDatabase(jet::DefaultEnv(), dir.path() / "a.mdb", jet::JetVersion::kJet4, recipe);
  EXPECT_EQ(s.code(), jet::Status::Code::kExists);
}

TEST(Builder, FragmentationLeavesDeletedRowsOrphansAndMixedPages) {
  ScratchDir dir("builder-frag");
  jet::Recipe recipe;
  ASSERT_TRUE(LoadRecipe("fragmented.json", jet::JetVersion::kJet4, &recipe).ok());
  jet::BuildStats stats;
  const fs::path p = dir.path() / "f.mdb";
  ASSERT_TRUE(
      jet::BuildDatabase(jet::DefaultEnv(), p, jet::JetVersion::kJet4, recipe, &stats).ok());
  EXPECT_GT(stats.deleted_rows, 500u);
  EXPECT_GT(stats.orphaned_long_values, 100u);
  // The two tables' data pages alternate rather than lying in two runs.
  std::unique_ptr<jet::Database> db;
  ASSERT_TRUE(jet::Database::Open(jet::DefaultEnv(), p, &db).ok());
  std::vector<std::vector<uint32_t>> pages;
  for (const char* name : {"Ordini", "Righe"}) {
    jet::TableDef def;
    ASSERT_TRUE(db->ReadTable(*db->catalog().FindTable(name), &def).ok());
    jet::TableReader r(db->pager(), &def, jet::ForeignPage::kSkip);
    ASSERT_TRUE(r.Init().ok());
    pages.push_back(r.pages());
  }
  size_t interleaved = 0;
  for (uint32_t a : pages[0])
    for (size_t k = 1; k < pages[1].size(); ++k)
      if (pages[1][k - 1] < a && a < pages[1][k]) ++interleaved;
  EXPECT_GT(interleaved, pages[0].size() / 4);
}

TEST(Builder, RefusesWhatItCannotWrite) {
  const std::string cols = R"("columns": [{"name": "Id", "type": "long", "autonumber": true},
                                          {"name": "Nome", "type": "text"}])";
  struct Refusal {
    std::string json;
    jet::JetVersion version;
    const char* reason;
  } cases[] = {
      {"{", jet::JetVersion::kJet4, "not valid JSON"},
      {R"({"tables": [{"name": "T", "rows": 1, "colums": []}]})", jet::JetVersion::kJet4,
       "unknown member"},
      {R"({"tables": [{"name": "T", "rows": 1, "columns": [{"name": "A", "type": "money"}]}]})",
       jet::JetVersion::kJet4, "unknown type"},
      {R"({"tables": [{"name": "T", "rows": 1, "columns": [{"name": "N", "type": "text", "values": ["30\u00b0 caff\u00e8"]}],
          "indexes": [{"name": "I", "columns": ["N"]}]}]})",
       jet::JetVersion::kJet4, "cannot key the character '\u00b0' (U+00B0)"},
      {R"({"tables": [{"name": "T", "rows": 1, "columns": [{"name": "N", "type": "text", "values": ["\u0416"]}]}]})",
       jet::JetVersion::kJet3, "code page 1252 has no byte"},
      {R"({"tables": [{"name": "T", "rows": 1, "columns": [{"name": "N", "type": "text", "chars": "latin1"}],
          "indexes": [{"name": "I", "columns": ["N"]}]}]})",
       jet::JetVersion::kJet4, "alnum"},
      {R"({"tables": [{"name": "T", "rows": 1, "columns": [{"name": "N", "type": "decimal"}]}]})",
       jet::JetVersion::kJet3, "no decimal"},
      {R"({"tables": [{"name": "T", "rows": 1, "columns": [{"name": "M", "type": "memo"}],
          "indexes": [{"name": "I", "columns": ["M"]}]}]})",
       jet::JetVersion::kJet4, "no index keys"},
      {R"({"tables": [{"name": "MSysFoo", "rows": 1, )" + cols + "}]}", jet::JetVersion::kJet4,
       "MSys"},
  };
  for (const Refusal& r : cases) {
    SCOPED_TRACE(r.json);
    jet::Recipe recipe;
    jet::Status s = jet::ParseRecipe(r.json, r.version, &recipe);
    ASSERT_FALSE(s.ok());
    EXPECT_NE(s.message().find(r.reason), std::string::npos) << s.message();
  }
  // Refusals found while building leave no file behind.
  ScratchDir dir("builder-refuse");
  const std::string wide =
      R"({"tables": [{"name": "Larga", "rows": 1, "columns": [)"
      R"({"name": "A", "type": "text", "length": 255}, {"name": "B", "type": "text", "length": 255},)"
      R"({"name": "C", "type": "text", "length": 255}, {"name": "D", "type": "text", "length": 255},)"
      R"({"name": "E", "type": "text", "length": 255}, {"name": "F", "type": "text", "length": 255},)"
      R"({"name": "G", "type": "text", "length": 255}, {"name": "H", "type": "text", "length": 255},)"
      R"({"name": "I", "type": "text", "length": 255}]}]})";
  const std::string dup =
      R"({"tables": [{"name": "Doppi", "rows": 30, "columns": [{"name": "B", "type": "boolean"}],
                              "indexes": [{"name": "U", "columns": ["B"], "unique": true}]}]})";
  for (const std::string& json : {wide, dup}) {
    jet::Recipe recipe;
    ASSERT_TRUE(jet::ParseRecipe(json, jet::JetVersion::kJet4, &recipe).ok());
    jet::Status s =
        jet::BuildDatabase(jet::DefaultEnv(), dir.path() / "x.mdb", jet::JetVersion::kJet4, recipe);
    EXPECT_EQ(s.code(), jet::Status::Code::kUnsupported) << s.ToString();
    EXPECT_TRUE(fs::is_empty(dir.path()));
  }
}

TEST(Builder, FileSystemFailuresLeaveNothingBehind) {
  ScratchDir dir("builder-faults");
  jet::Recipe recipe;
  ASSERT_TRUE(LoadRecipe("long_values.json", jet::JetVersion::kJet4, &recipe).ok());
  struct Case {
    int fail_write;
    bool no_space, fail_sync, fail_rename;
    jet::Status::Code code;
  } cases[] = {
      {0, false, false, false, jet::Status::Code::kIoError},
      {1, true, false, false, jet::Status::Code::kNoSpace},
      {3, false, false, false, jet::Status::Code::kIoError},
      {-1, false, true, false, jet::Status::Code::kIoError},
      {-1, false, false, true, jet::Status::Code::kIoError},
  };
  for (const Case& c : cases) {
    fault_env::Faults faults;
    faults.fail_write = c.fail_write;
    faults.no_space = c.no_space;
    faults.fail_sync = c.fail_sync;
    faults.fail_rename = c.fail_rename;
    fault_env::FaultEnv env(&faults);
    jet::Status s = jet::BuildDatabase(&env, dir.path() / "x.mdb", jet::JetVersion::kJet4, recipe);
    EXPECT_EQ(s.code(), c.code) << c.fail_write << ": " << s.ToString();
    EXPECT_TRUE(fs::is_empty(dir.path())) << c.fail_write;
  }
}

#if defined(JETDB_PATH) && !defined(_WIN32)
int Exit(const std::string& cmd) {
  int status = std::system((cmd + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Builder, CreateCommandExitCodes) {
  ScratchDir dir("builder-cli");
  const std::string jetdb = JETDB_PATH;
  const std::string db = (dir.path() / "a.mdb").string();
  const std::string recipe = (kRecipes / "small_tables.json").string();
  EXPECT_EQ(Exit(jetdb + " create '" + db + "' --format jet4 --recipe '" + recipe + "'"), 0);
  EXPECT_EQ(Exit(jetdb + " check '" + db + "'"), 0);
  // The destination exists: an I/O refusal, the file is untouched.
  const std::string before = ReadAll(db);
  EXPECT_EQ(Exit(jetdb + " create '" + db + "' --format jet3 --recipe '" + recipe + "'"), 2);
  EXPECT_EQ(ReadAll(db), before);
  EXPECT_EQ(Exit(jetdb + " create '" + (dir.path() / "no" / "b.mdb").string() +
                 "' --format jet4 --recipe '" + recipe + "'"),
            2);
  EXPECT_EQ(Exit(jetdb + " create '" + (dir.path() / "c.mdb").string() +
                 "' --format jet4 --recipe '" + (dir.path() / "missing.json").string() + "'"),
            2);
  // A refused recipe: exit 1, nothing written.
  EXPECT_EQ(Exit(jetdb + " create '" + (dir.path() / "d.mdb").string() +
                 "' --format jet3 --recipe '" + (kRecipes / "all_types.json").string() + "'"),
            1);
  EXPECT_FALSE(fs::exists(dir.path() / "d.mdb"));
  EXPECT_EQ(Exit(jetdb + " create '" + (dir.path() / "e.mdb").string() +
                 "' --format jet5 --recipe '" + recipe + "'"),
            2);
}

bool OnPath(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(Builder, IndependentReadersReadTheRowsBack) {
  const fs::path cc = fs::path(__FILE__).parent_path().parent_path() / "crosscheck";
  if (!OnPath("node")) GTEST_SKIP() << "node is not installed";
  if (!OnPath("mdb-export")) GTEST_SKIP() << "mdb-export (mdbtools) is not installed";
  if (!fs::is_directory(cc / "node_modules" / "mdb-reader"))
    GTEST_SKIP() << "mdb-reader is not installed: run `npm ci` in " << cc;
  ScratchDir dir("builder-readers");
  for (const RecipeCase& c : kCases) {
    jet::Recipe recipe;
    ASSERT_TRUE(LoadRecipe(c.file, c.version, &recipe).ok());
    ASSERT_TRUE(
        jet::BuildDatabase(jet::DefaultEnv(), dir.path() / CaseName(c), c.version, recipe).ok());
  }
  std::string out;
  FILE* p = popen(("node '" + (cc / "crosscheck.mjs").string() + "' '" JETDB_PATH "' '" +
                   dir.path().string() + "' 2>&1")
                      .c_str(),
                  "r");
  ASSERT_NE(p, nullptr);
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = pclose(p);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
}
#endif

// Keys the builder writes against keys the platform stored for the same
// values: every index entry of the corpus's index test files whose columns
// the builder can key.
TEST(BuilderKeys, MatchTheKeysThePlatformStored) {
  const fs::path corpus = fs::path(UTD_SHARED_DIR) / "corpus";
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  size_t text_keys = 0, keys = 0;
  for (const char* file :
       {"V2003_indexTestV2003.mdb", "V2000_indexTestV2000.mdb", "V2003_testV2003.mdb",
        "V2000_bigIndexTestV2000.mdb", "V2003_bigIndexTestV2003.mdb",
        "V2003_compIndexTestV2003.mdb", "V2000_indexCursorTestV2000.mdb",
        "V1997_indexTestV1997.mdb", "V1997_compIndexTestV1997.mdb", "V1997_testV1997.mdb"}) {
    SCOPED_TRACE(file);
    std::unique_ptr<jet::Database> db;
    ASSERT_TRUE(jet::Database::Open(jet::DefaultEnv(), corpus / file, &db).ok());
    const jet::Format& f = db->format();
    for (const jet::CatalogEntry* e : db->catalog().Tables(true)) {
      jet::TableDef def;
      if (!db->ReadTable(*e, &def).ok()) continue;
      for (const jet::PhysicalIndex& pi : def.physical_indexes) {
        // Rows by pointer: their keys as the builder would write them.
        std::map<uint32_t, std::vector<uint8_t>> built;
        jet::TableReader reader(db->pager(), &def, jet::ForeignPage::kSkip);
        jet::ValueDecoder decoder(db->pager(), db->header().code_page);
        bool has_text = false;
        for (;;) {
          bool has = false;
          if (!reader.Next(&has).ok() || !has) break;
          std::vector<uint8_t> key;
          bool ok = true;
          for (const jet::IndexColumn& ic : pi.columns) {
            const jet::ColumnDef* col = def.ColumnByNumber(ic.column_number);
            jet::Field field;
            jet::Value v;
            if (!reader.row().GetField(*col, &field).ok() || !decoder.Decode(*col, field, &v).ok())
              ok = false;
            if (!ok) break;
            if (col->type() == jet::ColumnType::kText) {
              has_text = true;
              if (v.kind != jet::Value::Kind::kNull && !jet::CheckTextKeyable(f, v.bytes).ok()) {
                ok = false;
                break;
              }
            }
            if (col->type() == jet::ColumnType::kBoolean) v.boolean = field.bit;
            if (!jet::AppendBuilderKey(f, col->type(), ic.ascending(), v, field.data, field.size,
                                       &key)
                     .ok())
              ok = false;
            if (!ok) break;
          }
          if (ok) built[reader.pointer().ToU32()] = key;
        }
        jet::IndexPageSource source = [&](uint32_t n, std::vector<uint8_t>* out) {
          jet::PageRef ref;
          JET_RETURN_IF_ERROR(db->pager()->Get(n, &ref));
          out->assign(ref->data(), ref->data() + ref->size());
          return jet::Status::Ok();
        };
        jet::IndexWalker walker(f, source, db->pager()->page_count(), def.page, pi.root_page,
                                e->name);
        for (;;) {
          jet::IndexEntry entry;
          bool done = false;
          if (!walker.Next(&entry, &done).ok() || done) break;
          auto it = built.find(entry.row.ToU32());
          if (it == built.end()) continue;
          EXPECT_EQ(it->second, std::vector<uint8_t>(entry.key.begin(), entry.key.end()))
              << e->name << " index " << pi.number;
          ++keys;
          if (has_text) ++text_keys;
        }
      }
    }
  }
  std::printf("compared %zu keys, %zu with text\n", keys, text_keys);
  EXPECT_GT(keys, 500u);
  EXPECT_GT(text_keys, 200u);
}

}  // namespace
