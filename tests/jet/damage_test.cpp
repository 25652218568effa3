// The damage generator makes the damage it names: every kind applies to a
// built fragmented database of both formats, and the checker sees the
// structural ones. A compaction of each damaged copy either holds every row
// of the undamaged original or is refused with nothing left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "jet/base/coding.h"
#include "jet/builder/builder.h"
#include "jet/check/check.h"
#include "jet/compact/compact.h"
#include "jet/compact/salvage.h"
#include "jet/format/row.h"
#include "jet/format/table_def.h"
#include "jet/read/database.h"
#include "jet/read/index_reader.h"
#include "jet/read/live_rows.h"
#include "jet/read/long_value_reader.h"
#include "jet/read/row_fetch.h"
#include "jet/read/stored_keys.h"
#include "jet/read/value.h"
#include "tests/jet/damage.h"
#include "tests/test_files.h"

namespace {

namespace fs = std::filesystem;
using jet::testing::Damage;

const fs::path kRecipes = fs::path(__FILE__).parent_path().parent_path() / "recipes";

using test_files::ReadAll;
using test_files::ScratchDir;
using test_files::WriteAll;

// Every user table's rows (jet::testing::RowsOf), expected to read.
std::vector<std::string> RowsOf(const fs::path& path, bool with_long_values = true) {
  std::vector<std::string> rows;
  jet::Status s = jet::testing::RowsOf(path, with_long_values, &rows);
  EXPECT_TRUE(s.ok()) << s.ToString();
  return rows;
}

class DamageTest : public ::testing::TestWithParam<jet::JetVersion> {
 protected:
  void SetUp() override {
    jet::Recipe recipe;
    jet::Status s = jet::ParseRecipe(ReadAll(kRecipes / "fragmented.json"), GetParam(), &recipe);
    ASSERT_TRUE(s.ok()) << s.ToString();
    s = jet::BuildDatabase(jet::DefaultEnv(), source_, GetParam(), recipe);
    ASSERT_TRUE(s.ok()) << s.ToString();
  }

  // A copy of the source with `damage` made to its table Ordini, and where
  // a compaction or salvage of it goes; `stem` keeps each test's files apart.
  struct Damaged {
    fs::path path, copy;
    jet::testing::DamageReport report;
  };
  void MakeDamaged(const std::string& stem, Damage damage, Damaged* out) {
    const std::string name = stem + std::to_string(static_cast<int>(damage));
    out->path = dir_ / (name + ".mdb");
    out->copy = dir_ / (name + "-copy.mdb");
    jet::Status s =
        jet::testing::ApplyDamage(source_, out->path, "Ordini", damage, 1, &out->report);
    ASSERT_TRUE(s.ok()) << s.ToString();
  }

  ScratchDir dir_{"damage"};
  const fs::path source_ = dir_ / "source.mdb";
};

TEST_P(DamageTest, EveryKindAppliesAndTheCheckerSeesTheStructuralOnes) {
  for (const auto& kind : jet::testing::DamageKinds()) {
    SCOPED_TRACE(kind.name);
    Damaged d;
    ASSERT_NO_FATAL_FAILURE(MakeDamaged("", kind.damage, &d));
    const auto& [damaged, copy, report] = d;
    EXPECT_NE(report.page, 0u) << report.what;
    jet::CheckReport check;
    jet::Status s = jet::CheckDatabase(jet::DefaultEnv(), damaged, jet::CheckOptions{}, &check);
    ASSERT_TRUE(s.ok()) << s.ToString();
    // Counts and free-space fields are not structure, and maps keep listing
    // pages a table gave up: the checker lets them pass.
    // Nor are rows on a page outside the map that nothing vouches for: an
    // earlier version's, as the platform leaves them in healthy files; nor a
    // page past the end a map marks while the table's rows are all there.
    const bool structural =
        kind.damage != Damage::kRowCountWrong && kind.damage != Damage::kFreeSpaceWrong &&
        kind.damage != Damage::kMapForeignPageAdded &&
        kind.damage != Damage::kStalePageOutsideMap &&
        kind.damage != Damage::kMapNamesPagePastEnd;
    if (structural) {
      EXPECT_FALSE(check.sound()) << report.what;
    }
  }
}

TEST_P(DamageTest, CompactionRepairsWithEveryRowOrRefuses) {
  const std::vector<std::string> original = RowsOf(source_);
  ASSERT_FALSE(original.empty());
  for (const auto& kind : jet::testing::DamageKinds()) {
    SCOPED_TRACE(kind.name);
    Damaged d;
    ASSERT_NO_FATAL_FAILURE(MakeDamaged("c", kind.damage, &d));
    const auto& [damaged, copy, report] = d;
    jet::CompactStats stats;
    jet::Status s = jet::CompactDatabase(jet::DefaultEnv(), damaged, copy, &stats);
    if (kind.lossy) {
      EXPECT_EQ(s.code(), jet::Status::Code::kCorrupt) << report.what << ": " << s.ToString();
      EXPECT_NE(s.message().find("at stake"), std::string::npos) << s.ToString();
      EXPECT_FALSE(fs::exists(copy));
      continue;
    }
    ASSERT_TRUE(s.ok()) << report.what << ": " << s.ToString();
    EXPECT_EQ(RowsOf(copy), original) << report.what;
    // Repaired throughout: the autonumber value too.
    jet::CheckReport check;
    ASSERT_TRUE(jet::CheckDatabase(jet::DefaultEnv(), copy, jet::CheckOptions{}, &check).ok());
    EXPECT_TRUE(check.sound()) << report.what;
  }
}

using jet::testing::Includes;

// Opens the database at `path` and reads the definition of its table `name`
// into `def`: the table's catalog entry, or null where it has none (a
// failure is recorded where the database does not open or the definition
// does not read).
const jet::CatalogEntry* OpenTable(const fs::path& path, const std::string& name,
                                   std::unique_ptr<jet::Database>* db, jet::TableDef* def) {
  jet::Status s = jet::Database::Open(jet::DefaultEnv(), path, db);
  EXPECT_TRUE(s.ok()) << s.ToString();
  if (!s.ok()) return nullptr;
  const jet::CatalogEntry* entry = (*db)->catalog().FindTable(name);
  if (entry) {
    EXPECT_TRUE((*db)->ReadTable(*entry, def).ok());
  }
  return entry;
}

// The error table's rows as (code, table, has row bytes).
std::vector<std::tuple<int64_t, std::string, bool>> ErrorRows(const fs::path& path) {
  std::vector<std::tuple<int64_t, std::string, bool>> out;
  std::unique_ptr<jet::Database> db;
  jet::TableDef def;
  if (!OpenTable(path, jet::kSalvageErrorTable, &db, &def)) return out;
  jet::ValueDecoder decoder(db->pager(), db->header().code_page);
  jet::Status s = jet::ForEachLiveRow(
      db->pager(), def, jet::ForeignPage::kRefuse,
      [&](jet::RowPointer, const uint8_t* data, size_t n) {
        jet::RowView view;
        JET_RETURN_IF_ERROR(view.Decode(db->format(), def, data, n));
        jet::Value v[3];
        const char* names[3] = {"ErrorCode", "ErrorTable", "ErrorRecid"};
        for (int k = 0; k < 3; ++k) {
          const jet::ColumnDef* c = def.FindColumn(names[k]);
          if (!c) return jet::Status::Corrupt(std::string("no column ") + names[k]);
          jet::Field f;
          JET_RETURN_IF_ERROR(view.GetField(*c, &f));
          JET_RETURN_IF_ERROR(decoder.Decode(*c, f, &v[k]));
        }
        out.emplace_back(v[0].integer, v[1].bytes, v[2].kind != jet::Value::Kind::kNull);
        return jet::Status::Ok();
      });
  EXPECT_TRUE(s.ok()) << s.ToString();
  return out;
}

// A salvage keeps no row that was not live in the undamaged original, loses
// nothing from redundant damage, and records each loss in the error table.
TEST_P(DamageTest, SalvageKeepsOnlyLiveRowsAndRecordsEveryLoss) {
  const std::vector<std::string> original = RowsOf(source_);
  const std::vector<std::string> original_fixed = RowsOf(source_, false);
  ASSERT_FALSE(original.empty());
  for (const auto& kind : jet::testing::DamageKinds()) {
    SCOPED_TRACE(kind.name);
    Damaged d;
    ASSERT_NO_FATAL_FAILURE(MakeDamaged("s", kind.damage, &d));
    const auto& [damaged, copy, report] = d;
    jet::SalvageReport salvage;
    jet::Status s = jet::SalvageDatabase(jet::DefaultEnv(), damaged, copy, &salvage);
    ASSERT_TRUE(s.ok()) << report.what << ": " << s.ToString();
    jet::CheckReport check;
    ASSERT_TRUE(jet::CheckDatabase(jet::DefaultEnv(), copy, jet::CheckOptions{}, &check).ok());
    EXPECT_TRUE(check.sound()) << report.what << ": "
                               << (check.findings.empty() ? "" : check.findings[0].ToString());

    const std::vector<std::string> kept = RowsOf(copy);
    const std::vector<std::string> kept_fixed = RowsOf(copy, false);
    const auto errors = ErrorRows(copy);
    EXPECT_EQ(errors.size(), salvage.losses + salvage.rows_stale);
    EXPECT_EQ(salvage.rows_kept, kept.size());
    if (!kind.lossy) {
      EXPECT_EQ(kept, original) << report.what;
      EXPECT_TRUE(salvage.lossless()) << report.what;
      if (kind.damage != Damage::kStalePageOutsideMap) continue;
      // Stale rows are left out and each is recorded, bytes and all, as a
      // row no longer live: no loss.
      EXPECT_EQ(salvage.rows_lost, 0u);
      EXPECT_FALSE(errors.empty());
      for (const auto& [code, table, has_bytes] : errors) {
        EXPECT_EQ(code, jet::SalvageLoss::kRowNoLongerLive);
        EXPECT_TRUE(has_bytes);
      }
      continue;
    }
    EXPECT_FALSE(salvage.lossless()) << report.what;
    // Every kept row was live in the original; a row that lost a value
    // differs from its original in that value only.
    EXPECT_TRUE(Includes(original_fixed, kept_fixed)) << report.what;
    std::vector<std::string> unchanged;
    std::set_intersection(kept.begin(), kept.end(), original.begin(), original.end(),
                          std::back_inserter(unchanged));
    EXPECT_EQ(kept.size() - unchanged.size(), salvage.values_lost) << report.what;
    for (const auto& [code, table, has_bytes] : errors) {
      // A row whose bytes were read keeps them; a row on a lost page has none.
      EXPECT_EQ(has_bytes, code != jet::SalvageLoss::kRowUnreadable) << code;
    }
    if (kind.damage == Damage::kDefinitionsExchanged) {
      // Neither definition holds for its rows: both tables are left out,
      // rather than kept with rows read through the other's columns.
      std::set<std::string> left_out;
      for (const auto& [code, table, has_bytes] : errors) left_out.insert(table);
      EXPECT_EQ(left_out, (std::set<std::string>{"Ordini", "Righe"}));
    }
    // A cut file and exchanged definitions take more than the one table;
    // rows of exchanged pages are lost where the indexes name them and
    // again where they lie, named by none.
    if (kind.damage == Damage::kFileCutShort || kind.damage == Damage::kDefinitionsExchanged ||
        kind.damage == Damage::kDataPagesExchanged || kind.damage == Damage::kDataPageWrittenOver)
      continue;
    EXPECT_EQ(salvage.rows_kept + salvage.rows_lost, original.size()) << report.what;
    for (const auto& error : errors) EXPECT_EQ(std::get<1>(error), "Ordini");
    if (kind.damage == Damage::kDataPageZeroed) {
      EXPECT_EQ(salvage.rows_lost, report.rows_on_page);
      EXPECT_EQ(salvage.values_lost, 0u);
    } else if (kind.damage == Damage::kLongValuePageZeroed) {
      EXPECT_EQ(salvage.rows_lost, 0u);
      EXPECT_GT(salvage.values_lost, 0u);
    } else {
      EXPECT_GT(salvage.rows_lost, 0u) << report.what;
    }
  }
}

// A database the builder writes (db_), a damaged copy of it (damaged_) and
// the salvage of that (copy_), in a directory of the test's own.
class SalvageTest : public ::testing::Test {
 protected:
  // db_ from `recipe` (JSON).
  void Build(jet::JetVersion version, const std::string& recipe) {
    jet::Recipe parsed;
    jet::Status s = jet::ParseRecipe(recipe, version, &parsed);
    ASSERT_TRUE(s.ok()) << s.ToString();
    s = jet::BuildDatabase(jet::DefaultEnv(), db_, version, parsed);
    ASSERT_TRUE(s.ok()) << s.ToString();
  }
  // db_ from the recipe of small tables, one of them ("Libera") without
  // indexes.
  void BuildSmallTables(jet::JetVersion version) {
    Build(version, ReadAll(kRecipes / "small_tables.json"));
  }
  // damaged_: db_ with `damage` made to the table Libera.
  void DamageLibera(Damage damage) {
    jet::testing::DamageReport report;
    jet::Status s = jet::testing::ApplyDamage(db_, damaged_, "Libera", damage, 1, &report);
    ASSERT_TRUE(s.ok()) << s.ToString();
  }
  // File offsets of the value of column Id in each row of table T of db_,
  // and where T's first index and the pages are.
  void IdOffsets(std::vector<size_t>* at) {
    std::unique_ptr<jet::Database> d;
    jet::TableDef def;
    ASSERT_NE(OpenTable(db_, "T", &d, &def), nullptr);
    const jet::ColumnDef* id = def.FindColumn("Id");
    ASSERT_NE(id, nullptr);
    page_size_ = d->format().page_size;
    primary_key_root_ = def.physical_indexes[0].root_page;
    jet::Status s = jet::ForEachLiveRow(
        d->pager(), def, jet::ForeignPage::kRefuse, [&](jet::RowPointer p, const uint8_t*, size_t) {
          jet::RowLocation loc;
          JET_RETURN_IF_ERROR(jet::FetchRow(d->pager(), p, &loc));
          jet::RowView view;
          JET_RETURN_IF_ERROR(view.Decode(d->format(), def, loc.data(), loc.size()));
          jet::Field f;
          JET_RETURN_IF_ERROR(view.GetField(*id, &f));
          at->push_back(static_cast<size_t>(loc.physical.page) * page_size_ +
                        static_cast<size_t>(f.data - loc.page->data()));
          return jet::Status::Ok();
        });
    ASSERT_TRUE(s.ok()) << s.ToString();
  }
  // copy_: the salvage of damaged_, which must be written.
  void Salvage(jet::SalvageReport* report) {
    jet::Status s = jet::SalvageDatabase(jet::DefaultEnv(), damaged_, copy_, report);
    ASSERT_TRUE(s.ok()) << s.ToString();
  }

  size_t page_size_ = 0;
  uint32_t primary_key_root_ = 0;
  ScratchDir dir_{"salvage"};
  const fs::path db_ = dir_ / "db.mdb", damaged_ = dir_ / "damaged.mdb", copy_ = dir_ / "copy.mdb";
};

// A row whose primary key another row already holds (its key bytes
// overwritten, and the key's one leaf page zeroed, so that no entry speaks
// against the row) is left out of the salvaged copy, its bytes in the error
// table, and the other row kept. With the leaf intact, its entry contradicts
// the row, which is left out as undecodable instead.
TEST_F(SalvageTest, ARowThatWouldBreakAUniqueIndexIsLeftOutWithItsBytes) {
  ASSERT_NO_FATAL_FAILURE(Build(jet::JetVersion::kJet4, R"({"tables": [{"name": "T", "rows": 30,
      "columns": [{"name": "Id", "type": "long", "autonumber": true}, {"name": "Nome", "type": "text"}],
      "indexes": [{"name": "PrimaryKey", "columns": ["Id"], "primary": true}]}]})"));
  std::string bytes = ReadAll(db_);
  std::vector<size_t> at;
  ASSERT_NO_FATAL_FAILURE(IdOffsets(&at));
  ASSERT_GE(at.size(), 2u);
  // The second row's Id becomes the first's; the primary key's one leaf goes.
  bytes.replace(at[1], 4, bytes.substr(at[0], 4));
  bytes.replace(primary_key_root_ * page_size_, page_size_, page_size_, '\0');
  WriteAll(damaged_, bytes);
  const std::vector<std::string> original = RowsOf(db_);
  jet::SalvageReport report;
  ASSERT_NO_FATAL_FAILURE(Salvage(&report));
  EXPECT_EQ(report.rows_lost, 1u);
  EXPECT_EQ(report.rows_kept, original.size() - 1);
  const auto errors = ErrorRows(copy_);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(std::get<0>(errors[0]), jet::SalvageLoss::kDuplicateKey);
  EXPECT_TRUE(std::get<2>(errors[0]));
  const std::vector<std::string> kept = RowsOf(copy_);
  EXPECT_TRUE(Includes(original, kept));
  jet::CheckReport check;
  ASSERT_TRUE(jet::CheckDatabase(jet::DefaultEnv(), copy_, jet::CheckOptions{}, &check).ok());
  EXPECT_TRUE(check.sound());
}

// One bit of a row's autonumber key flipped (669 becomes 524957), its
// primary-key entry and the table's counter (no value above the rows' count
// given out) both holding the old value, another index agreeing with the
// row on other columns only: the row is the damaged side. A compaction
// refuses; a salvage keeps the row with the value the entry holds, records
// it, and leaves the counter alone.
TEST_F(SalvageTest, AnAutonumberKeyItsEntryAndCounterContradictIsTakenFromTheEntry) {
  for (jet::JetVersion version : {jet::JetVersion::kJet4, jet::JetVersion::kJet3}) {
    SCOPED_TRACE(version == jet::JetVersion::kJet4 ? "Jet 4" : "Jet 3");
    for (const fs::path& p : {db_, damaged_, copy_}) fs::remove(p);
    ASSERT_NO_FATAL_FAILURE(Build(version, R"({"tables": [{"name": "T", "rows": 800,
        "columns": [{"name": "Id", "type": "long", "autonumber": true},
                    {"name": "Causale", "type": "text", "length": 20}],
        "indexes": [{"name": "PrimaryKey", "columns": ["Id"], "primary": true},
                    {"name": "PerCausale", "columns": ["Causale"]}]}]})"));
    std::string bytes = ReadAll(db_);
    std::vector<size_t> at;
    ASSERT_NO_FATAL_FAILURE(IdOffsets(&at));
    ASSERT_GT(at.size(), 668u);
    bytes[at[668] + 2] = static_cast<char>(bytes[at[668] + 2] ^ 0x08);
    WriteAll(damaged_, bytes);

    jet::Status s = jet::CompactDatabase(jet::DefaultEnv(), damaged_, copy_);
    EXPECT_EQ(s.code(), jet::Status::Code::kCorrupt) << s.ToString();
    EXPECT_FALSE(fs::exists(copy_));
    jet::SalvageReport report;
    ASSERT_NO_FATAL_FAILURE(Salvage(&report));
    EXPECT_FALSE(report.lossless());
    EXPECT_EQ(RowsOf(copy_), RowsOf(db_));
    const auto errors = ErrorRows(copy_);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(std::get<0>(errors[0]), jet::SalvageLoss::kValueFromIndex);
    EXPECT_TRUE(std::get<2>(errors[0]));
    for (const std::string& line : report.rebuilt)
      EXPECT_EQ(line.find("autonumber"), std::string::npos) << line;
    jet::CheckReport check;
    ASSERT_TRUE(jet::CheckDatabase(jet::DefaultEnv(), copy_, jet::CheckOptions{}, &check).ok());
    EXPECT_TRUE(check.sound());
  }
}

// Rows on a zeroed page that no index names cannot be counted, but the loss
// is not passed over: the salvage says the page is gone.
TEST_F(SalvageTest, AZeroedPageNoIndexNamesIsALoss) {
  ASSERT_NO_FATAL_FAILURE(BuildSmallTables(jet::JetVersion::kJet4));
  ASSERT_NO_FATAL_FAILURE(DamageLibera(Damage::kDataPageZeroed));
  jet::SalvageReport report;
  ASSERT_NO_FATAL_FAILURE(Salvage(&report));
  EXPECT_FALSE(report.lossless());
  const auto errors = ErrorRows(copy_);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(std::get<1>(errors[0]), "Libera");
  EXPECT_TRUE(Includes(RowsOf(db_), RowsOf(copy_)));
}

// A page dropped from the map of a table no index covers: only the global
// map (which marks pages past the end of the file free, as every database
// has it) says its rows are live. A salvage keeps every row.
TEST_F(SalvageTest, APageDroppedFromTheMapOfATableWithoutIndexesKeepsItsRowsInBothCommands) {
  ASSERT_NO_FATAL_FAILURE(BuildSmallTables(jet::JetVersion::kJet4));
  ASSERT_NO_FATAL_FAILURE(DamageLibera(Damage::kMapPageDropped));
  const std::vector<std::string> original = RowsOf(db_);
  jet::SalvageReport report;
  ASSERT_NO_FATAL_FAILURE(Salvage(&report));
  EXPECT_TRUE(report.lossless());
  EXPECT_EQ(RowsOf(copy_), original);
  // The checker sees the page (live rows, in use by the global map, in no
  // map), so a compaction repairs the map with every row too.
  jet::CheckReport check;
  ASSERT_TRUE(jet::CheckDatabase(jet::DefaultEnv(), damaged_, {}, &check).ok());
  EXPECT_FALSE(check.sound());
  jet::Status s = jet::CompactDatabase(jet::DefaultEnv(), damaged_, dir_ / "compacted.mdb");
  ASSERT_TRUE(s.ok()) << s.ToString();
  EXPECT_EQ(RowsOf(dir_ / "compacted.mdb"), original);
}

// A table whose definition cannot be read is left out with its catalog
// entry; every other table is copied whole.
TEST_F(SalvageTest, ATableWithAnUnreadableDefinitionIsLeftOut) {
  ASSERT_NO_FATAL_FAILURE(BuildSmallTables(jet::JetVersion::kJet3));
  uint32_t page = 0;
  size_t page_size = 0;
  {
    std::unique_ptr<jet::Database> d;
    ASSERT_TRUE(jet::Database::Open(jet::DefaultEnv(), db_, &d).ok());
    const jet::CatalogEntry* entry = d->catalog().FindTable("Libera");
    ASSERT_NE(entry, nullptr);
    page = entry->table_page();
    page_size = d->format().page_size;
  }
  std::string bytes = ReadAll(db_);
  bytes[page * page_size] = 0x01;  // a data page's type
  WriteAll(damaged_, bytes);
  jet::SalvageReport report;
  ASSERT_NO_FATAL_FAILURE(Salvage(&report));
  EXPECT_FALSE(report.lossless());
  const auto errors = ErrorRows(copy_);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(std::get<1>(errors[0]), "Libera");
  std::vector<std::string> others;
  for (const std::string& row : RowsOf(db_))
    if (row.rfind("Libera|", 0) != 0) others.push_back(row);
  EXPECT_EQ(RowsOf(copy_), others);
  std::unique_ptr<jet::Database> d;
  ASSERT_TRUE(jet::Database::Open(jet::DefaultEnv(), copy_, &d).ok());
  EXPECT_EQ(d->catalog().FindTable("Libera"), nullptr);
}

// A catalog page zeroed takes the catalog rows of the tables it held: the
// compaction refuses; the salvage recovers each such table from its
// definition page, with every row, and says so. Its name is read back from
// the key the catalog's index still holds for the lost row (a system
// table's with its exact name and flags); with the catalog's index pages
// zeroed too, the table is named after its page.
TEST_F(SalvageTest, ATableWhoseCatalogRowIsLostIsRecoveredFromItsDefinition) {
  for (jet::JetVersion version : {jet::JetVersion::kJet3, jet::JetVersion::kJet4}) {
    for (bool index_lost : {false, true}) {
      SCOPED_TRACE(std::string(version == jet::JetVersion::kJet3 ? "Jet3" : "Jet4") +
                   (index_lost ? ", the catalog's indexes lost too" : ""));
      fs::remove(db_);
      fs::remove(damaged_);
      fs::remove(copy_);
      ASSERT_NO_FATAL_FAILURE(BuildSmallTables(version));
      uint32_t table_page = 0, catalog_page = 0;
      size_t page_size = 0;
      {
        std::unique_ptr<jet::Database> d;
        ASSERT_TRUE(jet::Database::Open(jet::DefaultEnv(), db_, &d).ok());
        const jet::CatalogEntry* entry = d->catalog().FindTable("Libera");
        ASSERT_NE(entry, nullptr);
        table_page = entry->table_page();
        catalog_page = entry->row.page;
        page_size = d->format().page_size;
      }
      std::string bytes = ReadAll(db_);
      bytes.replace(catalog_page * page_size, page_size, page_size, '\0');
      for (size_t p = 3; index_lost && p < bytes.size() / page_size; ++p) {
        const auto* page = reinterpret_cast<const uint8_t*>(bytes.data() + p * page_size);
        if ((page[0] == 0x03 || page[0] == 0x04) && jet::GetU32(page + 4) == jet::kCatalogPage)
          bytes.replace(p * page_size, page_size, page_size, '\0');
      }
      WriteAll(damaged_, bytes);
      jet::Status s = jet::CompactDatabase(jet::DefaultEnv(), damaged_, dir_ / "compacted.mdb");
      EXPECT_EQ(s.code(), jet::Status::Code::kCorrupt) << s.ToString();
      jet::SalvageReport report;
      ASSERT_NO_FATAL_FAILURE(Salvage(&report));
      EXPECT_FALSE(report.lossless());
      jet::CheckReport check;
      ASSERT_TRUE(jet::CheckDatabase(jet::DefaultEnv(), copy_, jet::CheckOptions{}, &check).ok());
      EXPECT_TRUE(check.sound());
      const std::string recovered =
          index_lost ? "Recuperata_" + std::to_string(table_page) : "Libera";
      std::vector<std::string> want, got;
      for (const std::string& row : RowsOf(db_))
        if (row.rfind("Libera|", 0) == 0) want.push_back(row.substr(6));
      for (const std::string& row : RowsOf(copy_))
        if (row.rfind(recovered + "|", 0) == 0) got.push_back(row.substr(recovered.size()));
      EXPECT_FALSE(want.empty());
      EXPECT_EQ(got, want);
      bool recorded = false;
      for (const auto& [code, table, has_bytes] : ErrorRows(copy_))
        recorded = recorded || table == recovered;
      EXPECT_TRUE(recorded);
      // The system tables whose rows the page held come back as the
      // platform's, not as user tables.
      std::unique_ptr<jet::Database> d;
      ASSERT_TRUE(jet::Database::Open(jet::DefaultEnv(), copy_, &d).ok());
      for (const jet::CatalogEntry* e : d->catalog().Tables(false))
        EXPECT_NE(e->name.substr(0, 4), "Msys") << e->name;
      if (!index_lost) {
        const jet::CatalogEntry* aces = d->catalog().FindTable("MSysACEs");
        ASSERT_NE(aces, nullptr);
        EXPECT_EQ(aces->name, "MSysACEs");
        EXPECT_TRUE(aces->is_system());
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BothFormats, DamageTest,
                         ::testing::Values(jet::JetVersion::kJet3, jet::JetVersion::kJet4),
                         [](const auto& info) {
                           return info.param == jet::JetVersion::kJet3 ? "Jet3" : "Jet4";
                         });

// The same over databases the platform wrote: every kind, on the first user
// table where it applies (a table without a long value or a multi-level
// index is passed over for that kind).
// The names of the user tables of the database at `path`.
void UserTables(const fs::path& path, std::vector<std::string>* tables) {
  std::unique_ptr<jet::Database> db;
  ASSERT_TRUE(jet::Database::Open(jet::DefaultEnv(), path, &db).ok());
  for (const jet::CatalogEntry* e : db->catalog().Tables(false)) tables->push_back(e->name);
}

// Each kind of damage made to a copy of `source` at `damaged`, on each of
// `tables` it applies to (the first only, where `first_only`), then
// fn(kind, report, damaged); returns how many were made. A kind the table
// has no structure for is passed over, and so, where `skip_damaged`, is one
// aimed at what the file's own damage took.
int ForEachDamage(const fs::path& source, const std::vector<std::string>& tables,
                  const fs::path& damaged, bool first_only, bool skip_damaged,
                  const std::function<void(const jet::testing::DamageKind&,
                                           const jet::testing::DamageReport&, const fs::path&)>& fn) {
  int applied = 0;
  for (const auto& kind : jet::testing::DamageKinds()) {
    for (const std::string& table : tables) {
      SCOPED_TRACE(table + ": " + kind.name);
      fs::remove(damaged);
      jet::testing::DamageReport report;
      jet::Status s = jet::testing::ApplyDamage(source, damaged, table, kind.damage, 1, &report);
      if (s.code() == jet::Status::Code::kUnsupported || (skip_damaged && s.IsDamage())) continue;
      EXPECT_TRUE(s.ok()) << s.ToString();
      if (!s.ok()) continue;
      ++applied;
      fn(kind, report, damaged);
      if (first_only) break;
    }
  }
  return applied;
}

TEST(DamageCorpus, CompactionRepairsWithEveryRowOrRefuses) {
  const fs::path corpus = fs::path(UTD_SHARED_DIR) / "corpus";
  if (!fs::exists(corpus))
    GTEST_SKIP() << "no " << corpus << ": the platform's databases are not here";
  const ScratchDir dir("damage-corpus");
  for (const char* file :
       {"northwind_jet4.mdb", "V1997_testV1997.mdb", "V2003_indexTestV2003.mdb"}) {
    SCOPED_TRACE(file);
    const fs::path source = corpus / file;
    const std::vector<std::string> original = RowsOf(source);
    std::vector<std::string> tables;
    ASSERT_NO_FATAL_FAILURE(UserTables(source, &tables));
    const fs::path copy = dir / "copy.mdb";
    const int applied = ForEachDamage(
        source, tables, dir / "damaged.mdb", true, false,
        [&](const jet::testing::DamageKind& kind, const jet::testing::DamageReport& report,
            const fs::path& damaged) {
          jet::Status s = jet::CompactDatabase(jet::DefaultEnv(), damaged, copy);
          if (kind.lossy && report.rows_on_page != 0) {
            EXPECT_EQ(s.code(), jet::Status::Code::kCorrupt) << report.what << ": " << s.ToString();
            EXPECT_FALSE(fs::exists(copy));
          } else if (!kind.lossy || s.ok()) {  // a lossy kind may miss every row
            ASSERT_TRUE(s.ok()) << report.what << ": " << s.ToString();
            EXPECT_EQ(RowsOf(copy), original) << report.what;
            fs::remove(copy);
          }
        });
    EXPECT_GT(applied, 0);
  }
}

// The field's databases (other code pages, sort orders and languages, one
// damaged where it was found) with each kind of damage made to each user
// table: a salvage always writes a copy, which checks sound; a key the
// encoder cannot compute never stops it.
TEST(DamageCorpus, SalvageOfEveryFieldDatabaseWritesASoundCopy) {
  const fs::path field = fs::path(UTD_SHARED_DIR) / "corpus" / "field";
  if (!fs::exists(field))
    GTEST_SKIP() << "no " << field << ": the field's databases are not here";
  const ScratchDir dir("damage-field");
  for (const char* file : {"lottery_pt_jet3.mdb", "shop_pt_jet3.mdb", "publish_cp1255_jet3.mdb",
                           "sales_es_jet4_damaged.mdb"}) {
    SCOPED_TRACE(file);
    const fs::path source = field / file;
    std::vector<std::string> tables;
    ASSERT_NO_FATAL_FAILURE(UserTables(source, &tables));
    const fs::path copy = dir / "copy.mdb";
    const int applied = ForEachDamage(
        source, tables, dir / "damaged.mdb", false, true,
        [&](const jet::testing::DamageKind&, const jet::testing::DamageReport& report,
            const fs::path& damaged) {
          fs::remove(copy);
          jet::SalvageReport salvage;
          jet::Status s = jet::SalvageDatabase(jet::DefaultEnv(), damaged, copy, &salvage);
          ASSERT_TRUE(s.ok()) << report.what << ": " << s.ToString();
          jet::CheckReport check;
          ASSERT_TRUE(jet::CheckDatabase(jet::DefaultEnv(), copy, {}, &check).ok());
          EXPECT_TRUE(check.sound()) << report.what;
        });
    EXPECT_GT(applied, 0);
  }
}

// An index over text of every kind an operator types (Italian accented
// letters, punctuation, a trailing space, ß; Cyrillic, Greek and Hebrew
// where the format holds them), in a table whose name holds an underscore
// and an apostrophe, with a leaf zeroed: the compaction rebuilds it from the rows, keeping
// every row, with the keys the builder wrote, and every stored key of the
// copy is the key computed from its row.
class TextKeyRepairTest : public ::testing::TestWithParam<jet::JetVersion> {};

// The stored keys of the table's first index that is no primary key, sorted.
std::vector<std::vector<uint8_t>> SecondaryKeys(const fs::path& path, const std::string& table) {
  std::vector<std::vector<uint8_t>> keys;
  std::unique_ptr<jet::Database> db;
  jet::TableDef def;
  const jet::CatalogEntry* entry = OpenTable(path, table, &db, &def);
  EXPECT_NE(entry, nullptr);
  if (!entry) return keys;
  for (size_t i = 0; i < def.physical_indexes.size(); ++i) {
    bool primary = false;
    for (const jet::LogicalIndex& li : def.logical_indexes)
      primary = primary || (li.physical_index == i && li.primary());
    if (primary) continue;
    jet::IndexWalker walker =
        jet::WalkIndex(db->pager(), def.page, def.physical_indexes[i].root_page, table);
    for (;;) {
      jet::IndexEntry e;
      bool done = false;
      EXPECT_TRUE(walker.Next(&e, &done).ok());
      if (done) break;
      keys.emplace_back(e.key.begin(), e.key.end());
    }
    break;
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

TEST_P(TextKeyRepairTest, AZeroedLeafOfATextIndexIsRebuiltWithTheBuildersKeys) {
  const bool jet4 = GetParam() == jet::JetVersion::kJet4;
  // Two-byte codes (€ °, Cyrillic) stand where no accented or ignored
  // character follows them: no stored key shows how many positions they take.
  std::string values =
      R"("Città", "perché", "lunedì", "però", "più ", "caffè", "È così", "Forlì", "Cantù",)"
      R"("Nota: sì; no! perché? \"detto\" a+b*c @ #1 50% $5 €10 30°", "l'àncora", "ventitré",)"
      R"("Straße", "weiß")";
  if (jet4) values += R"(, "Москва", "è Привет", "Ёлка", "αβγ", "è Ωμεγα", "שלום", "ספר")";
  const std::string table = "L'uso_parole";
  const std::string recipe = R"({"tables": [{"name": ")" + table + R"(", "rows": 600, "delete": 0.1,
      "columns": [{"name": "Id", "type": "long", "autonumber": true},
                  {"name": "Parola", "type": "text", "length": 80, "values": [)" +
                             values + R"(]}],
      "indexes": [{"name": "PrimaryKey", "columns": ["Id"], "primary": true},
                  {"name": "PerParola", "columns": ["Parola"]}]}]})";
  const ScratchDir dir("text-keys");
  const fs::path source = dir / "source.mdb", damaged = dir / "damaged.mdb",
                 copy = dir / "copy.mdb";
  jet::Recipe parsed;
  jet::Status s = jet::ParseRecipe(recipe, GetParam(), &parsed);
  ASSERT_TRUE(s.ok()) << s.ToString();
  ASSERT_TRUE((s = jet::BuildDatabase(jet::DefaultEnv(), source, GetParam(), parsed)).ok())
      << s.ToString();
  jet::CheckReport check;
  ASSERT_TRUE(jet::CheckDatabase(jet::DefaultEnv(), source, jet::CheckOptions{}, &check).ok());
  EXPECT_TRUE(check.sound());
  jet::testing::DamageReport report;
  s = jet::testing::ApplyDamage(source, damaged, table, Damage::kSecondaryIndexLeafZeroed, 1,
                                &report);
  ASSERT_TRUE(s.ok()) << s.ToString();
  ASSERT_TRUE(jet::CheckDatabase(jet::DefaultEnv(), damaged, jet::CheckOptions{}, &check).ok());
  EXPECT_FALSE(check.sound()) << report.what;

  ASSERT_TRUE((s = jet::CompactDatabase(jet::DefaultEnv(), damaged, copy)).ok()) << s.ToString();
  const std::vector<std::string> rows = RowsOf(source);
  EXPECT_EQ(RowsOf(copy), rows);
  const std::vector<std::vector<uint8_t>> built = SecondaryKeys(source, table);
  EXPECT_EQ(built.size(), rows.size());
  EXPECT_EQ(SecondaryKeys(copy, table), built);
  std::unique_ptr<jet::Database> db;
  ASSERT_TRUE(jet::Database::Open(jet::DefaultEnv(), copy, &db).ok());
  jet::StoredKeysReport keys;
  ASSERT_TRUE(jet::CompareStoredKeys(db.get(), 10, &keys).ok());
  EXPECT_EQ(keys.differ, 0u);
  EXPECT_EQ(keys.unkeyed, 0u);
  EXPECT_GE(keys.matched, 2 * built.size());

  const fs::path salvaged = dir / "salvaged.mdb";
  jet::SalvageReport salvage;
  ASSERT_TRUE((s = jet::SalvageDatabase(jet::DefaultEnv(), damaged, salvaged, &salvage)).ok())
      << s.ToString();
  EXPECT_TRUE(salvage.lossless());
  EXPECT_EQ(RowsOf(salvaged), rows);
  EXPECT_EQ(SecondaryKeys(salvaged, table), built);
}

INSTANTIATE_TEST_SUITE_P(BothFormats, TextKeyRepairTest,
                         ::testing::Values(jet::JetVersion::kJet4, jet::JetVersion::kJet3),
                         [](const auto& info) {
                           return info.param == jet::JetVersion::kJet4 ? "Jet4" : "Jet3";
                         });

}  // namespace
