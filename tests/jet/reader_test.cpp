// The reading half of the engine on the corpus: header facts, page
// encryption, row-slot flags, table definitions, and reading every table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <vector>

#include "jet/base/coding.h"
#include "jet/format/data_page.h"
#include "jet/format/header.h"
#include "jet/format/long_value.h"
#include "jet/format/usage_map.h"
#include "jet/read/database.h"
#include "jet/read/long_value_reader.h"
#include "jet/read/row_fetch.h"
#include "jet/read/table_reader.h"
#include "jet/read/value.h"

namespace jet {
namespace {

namespace fs = std::filesystem;

fs::path Corpus() { return fs::path(UTD_SHARED_DIR) / "corpus"; }

#define REQUIRE_CORPUS()                                                          \
  do {                                                                            \
    if (!fs::is_directory(Corpus())) GTEST_SKIP() << "no corpus at " << Corpus(); \
  } while (0)

std::vector<fs::path> CorpusFiles() {
  std::vector<fs::path> v;
  for (const auto& e : fs::directory_iterator(Corpus()))
    if (e.path().extension() == ".mdb") v.push_back(e.path());
  std::sort(v.begin(), v.end());
  return v;
}

TEST(HeaderTest, CorpusHeaders) {
  REQUIRE_CORPUS();
  struct Case {
    const char* file;
    JetVersion version;
    bool encrypted;
    bool password;
  } cases[] = {
      {"V1997_testV1997.mdb", JetVersion::kJet3, false, false},
      {"V2000_testV2000.mdb", JetVersion::kJet4, false, false},
      {"V2003_testV2003.mdb", JetVersion::kJet4, false, false},
      {"encrypted_db-enc.mdb", JetVersion::kJet4, true, false},
      {"password_V2000_with-password.mdb", JetVersion::kJet4, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::unique_ptr<ReadableFile> file;
    ASSERT_TRUE(DefaultEnv()->OpenForRead(Corpus() / c.file, &file).ok());
    std::unique_ptr<Pager> pager;
    ASSERT_TRUE(Pager::Open(file.get(), &pager).ok());
    const Header& h = pager->header();
    EXPECT_EQ(h.version(), c.version);
    EXPECT_EQ(h.page_size(), c.version == JetVersion::kJet3 ? 2048u : 4096u);
    EXPECT_EQ(h.code_page, 1252);
    EXPECT_EQ(h.sort_order, 0x0409);
    EXPECT_EQ(h.encrypted(), c.encrypted);
    EXPECT_EQ(h.has_password, c.password);
    // Page 2 is the catalog's definition, readable once decrypted.
    PageRef page;
    ASSERT_TRUE(pager->Get(2, &page).ok());
    EXPECT_EQ(page->data()[0], static_cast<uint8_t>(PageType::kTableDef));
  }
}

TEST(HeaderTest, RefusesWhatIsNotJet3OrJet4) {
  std::vector<uint8_t> page = Header::EncodeNew(kJet4Format, 0);
  Header h;
  std::memcpy(page.data() + 4, "Standard ACE DB", 16);
  EXPECT_EQ(Header::Decode(page.data(), page.size(), &h).code(), Status::Code::kNotJet);
  std::memcpy(page.data() + 4, "Standard Jet DB", 16);
  PutU32(page.data() + kHeaderVersionOffset, 2);
  EXPECT_EQ(Header::Decode(page.data(), page.size(), &h).code(), Status::Code::kNotJet);
  PutU32(page.data() + kHeaderVersionOffset, 1);
  EXPECT_EQ(Header::Decode(page.data(), 2048, &h).code(), Status::Code::kNotJet);  // truncated
  EXPECT_TRUE(Header::Decode(page.data(), 4096, &h).ok());
  page[1] = 0;
  EXPECT_EQ(Header::Decode(page.data(), page.size(), &h).code(), Status::Code::kNotJet);
}

TEST(DatabaseTest, PasswordProtectedIsRefused) {
  REQUIRE_CORPUS();
  std::unique_ptr<Database> db;
  Status s = Database::Open(DefaultEnv(), Corpus() / "password_V2000_with-password.mdb", &db);
  EXPECT_EQ(s.code(), Status::Code::kPasswordProtected);
}

TEST(PagerTest, CacheStaysBoundedAndPagesOutliveEviction) {
  REQUIRE_CORPUS();
  std::unique_ptr<ReadableFile> file;
  ASSERT_TRUE(DefaultEnv()->OpenForRead(Corpus() / "V2000_testV2000.mdb", &file).ok());
  std::unique_ptr<Pager> pager;
  ASSERT_TRUE(Pager::Open(file.get(), &pager, 4).ok());
  PageRef held;
  ASSERT_TRUE(pager->Get(2, &held).ok());
  std::vector<uint8_t> copy = held->bytes;
  for (uint32_t n = 3; n < 40; ++n) {
    PageRef p;
    ASSERT_TRUE(pager->Get(n, &p).ok());
  }
  EXPECT_EQ(held->bytes, copy);  // evicted but still valid for its holder
  uint64_t reads = pager->reads();
  PageRef again;
  ASSERT_TRUE(pager->Get(39, &again).ok());
  EXPECT_EQ(pager->reads(), reads);  // cached
  ASSERT_TRUE(pager->Get(2, &again).ok());
  EXPECT_EQ(pager->reads(), reads + 1);  // evicted
  EXPECT_EQ(pager->Get(pager->page_count(), &again).code(), Status::Code::kCorrupt);
}

// Pages come back as the file holds them through any mix of hits, misses
// and evictions (the page table drops and re-adds entries all the time with
// a small cache); a scan reads in blocks, a lookup elsewhere one page.
TEST(PagerTest, PagesMatchTheFileWhateverTheAccessOrder) {
  REQUIRE_CORPUS();
  std::unique_ptr<ReadableFile> file;
  ASSERT_TRUE(DefaultEnv()->OpenForRead(Corpus() / "V2000_testV2000.mdb", &file).ok());
  for (size_t cache : {1, 5, 64}) {
    SCOPED_TRACE(cache);
    std::unique_ptr<Pager> pager;
    ASSERT_TRUE(Pager::Open(file.get(), &pager, cache).ok());
    const uint32_t pages = pager->page_count();
    ASSERT_GT(pages, 20u);
    // Each page as the file holds it, decrypted, read past the pager.
    std::vector<uint8_t> want(pager->page_size());
    auto read_page = [&](uint32_t n) {
      ASSERT_TRUE(file->ReadAt(uint64_t{n} * want.size(), want.data(), want.size()).ok());
      if (n != 0 && pager->header().encrypted())
        CryptPage(pager->header().database_key, n, want.data(), want.size());
    };
    uint32_t n = 1;
    for (int i = 0; i < 2000; ++i) {
      // Runs of neighbours broken by jumps, so pages recur after eviction.
      n = i % 7 == 0 ? (n * 37 + 11) % pages : (n + 1) % pages;
      PageRef got;
      ASSERT_TRUE(pager->Get(n, &got).ok());
      read_page(n);
      ASSERT_EQ(got->number, n);
      ASSERT_TRUE(std::equal(want.begin(), want.end(), got->bytes.begin())) << "page " << n;
    }
  }
  std::unique_ptr<Pager> pager;
  ASSERT_TRUE(Pager::Open(file.get(), &pager, 64).ok());
  PageRef p;
  for (uint32_t i = 1; i <= 17; ++i) ASSERT_TRUE(pager->Get(i, &p).ok());
  EXPECT_EQ(pager->reads(), 3u);  // page 1 alone, then 2-9 and 10-17
  ASSERT_TRUE(pager->Get(pager->page_count() - 1, &p).ok());
  ASSERT_TRUE(pager->Get(18, &p).ok());
  EXPECT_EQ(pager->reads(), 5u);  // no block after a jump
  // Two scans taken in turns (a table's pages, its long values elsewhere)
  // each read in blocks.
  ASSERT_TRUE(Pager::Open(file.get(), &pager, 64).ok());
  for (uint32_t i = 0; i < 17; ++i) {
    ASSERT_TRUE(pager->Get(1 + i, &p).ok());
    ASSERT_TRUE(pager->Get(pager->page_count() - 17 + i, &p).ok());
  }
  EXPECT_EQ(pager->reads(), 6u);
}

// The two high bits of a row slot, settled on the overflow test databases:
// 0x4000 alone forwards to a slot with 0x8000 alone (same table) and both
// bits mean deleted.
TEST(DataPageTest, MovedRowFlagsOnOverflowCorpus) {
  REQUIRE_CORPUS();
  for (const char* name : {"V2000_overflowTestV2000.mdb", "V2003_overflowTestV2003.mdb"}) {
    SCOPED_TRACE(name);
    std::unique_ptr<Database> db;
    ASSERT_TRUE(Database::Open(DefaultEnv(), Corpus() / name, &db).ok());
    const CatalogEntry* e = db->catalog().FindTable("Table1");
    ASSERT_NE(e, nullptr);
    TableDef t;
    ASSERT_TRUE(db->ReadTable(*e, &t).ok());
    std::set<uint32_t> lookups, targets;
    int moved = 0, deleted = 0;
    for (uint32_t n = 0; n < db->pager()->page_count(); ++n) {
      PageRef page;
      ASSERT_TRUE(db->pager()->Get(n, &page).ok());
      DataPage dp;
      if (!DataPage::Decode(db->format(), *page, &dp).ok() || dp.owner() != t.page) continue;
      for (uint16_t i = 0; i < dp.row_count(); ++i) {
        RowSlot s;
        ASSERT_TRUE(dp.Slot(i, &s).ok());
        if (s.deleted()) ++deleted;
        if (s.lookup()) lookups.insert(RowPointer{n, static_cast<uint8_t>(i)}.ToU32());
        if (s.moved()) {
          ++moved;
          ASSERT_GE(s.size(), 4);
          targets.insert(GetU32(page->data() + s.start));
        }
      }
    }
    EXPECT_GT(moved, 0);
    EXPECT_EQ(deleted, 0);        // no both-bit slot on these pages: nothing was deleted here
    EXPECT_EQ(lookups, targets);  // every moved row's new place, and nothing else
  }
}

TEST(TableDefTest, ColumnsIndexesAndRelationships) {
  REQUIRE_CORPUS();
  std::unique_ptr<Database> db;
  ASSERT_TRUE(Database::Open(DefaultEnv(), Corpus() / "V2000_indexTestV2000.mdb", &db).ok());
  int tables = 0, with_pk = 0, foreign = 0;
  for (const CatalogEntry* e : db->catalog().Tables(true)) {
    TableDef t;
    ASSERT_TRUE(db->ReadTable(*e, &t).ok()) << e->name;
    ++tables;
    EXPECT_EQ(t.columns.size(), t.column_count);
    for (const auto& lx : t.logical_indexes) {
      ASSERT_LT(lx.physical_index, t.physical_indexes.size());
      const PhysicalIndex& px = t.physical_indexes[lx.physical_index];
      EXPECT_FALSE(px.columns.empty()) << e->name << "." << lx.name;
      EXPECT_LT(px.root_page, db->pager()->page_count());
      if (lx.primary()) {
        ++with_pk;
        EXPECT_TRUE(px.unique());
      }
      if (lx.foreign()) {
        ++foreign;
        // A relationship names the other table's definition page.
        PageRef p;
        ASSERT_TRUE(db->pager()->Get(lx.rel_table_page, &p).ok());
        EXPECT_EQ(p->data()[0], static_cast<uint8_t>(PageType::kTableDef));
      }
    }
  }
  EXPECT_GT(tables, 3);
  EXPECT_GT(with_pk, 0);
  EXPECT_GT(foreign, 0);
}

TEST(TableDefTest, DescendingIndexColumn) {
  REQUIRE_CORPUS();
  for (const char* name : {"V1997_compIndexTestV1997.mdb", "V2003_compIndexTestV2003.mdb"}) {
    SCOPED_TRACE(name);
    std::unique_ptr<Database> db;
    ASSERT_TRUE(Database::Open(DefaultEnv(), Corpus() / name, &db).ok());
    TableDef t;
    ASSERT_TRUE(db->ReadTable(*db->catalog().FindTable("Table1"), &t).ok());
    ASSERT_EQ(t.physical_indexes.size(), 1u);
    ASSERT_EQ(t.physical_indexes[0].columns.size(), 1u);
    EXPECT_FALSE(t.physical_indexes[0].columns[0].ascending());
    EXPECT_EQ(t.logical_indexes[0].name, "CD_AGENTE");
  }
}

// A deleted column leaves a gap in the column numbers; export order is by
// number.
TEST(TableDefTest, DeletedAndAddedColumns) {
  REQUIRE_CORPUS();
  std::unique_ptr<Database> db;
  ASSERT_TRUE(Database::Open(DefaultEnv(), Corpus() / "V2000_indexTestV2000.mdb", &db).ok());
  TableDef t;
  ASSERT_TRUE(db->ReadTable(*db->catalog().FindTable("Table1"), &t).ok());
  std::vector<std::string> names;
  for (const auto* c : t.ColumnsInOrder()) names.push_back(c->name);
  EXPECT_EQ(names, (std::vector<std::string>{"id", "otherfk1", "otherfk2", "data", "otherfk3"}));
  EXPECT_EQ(t.ColumnsInOrder().front()->number, 1);  // column 0 was deleted
}

// Every table of every readable corpus file reads to the end; row counts
// agree with the definition's count field.
TEST(TableReaderTest, ReadsEveryCorpusTable) {
  REQUIRE_CORPUS();
  for (const auto& path : CorpusFiles()) {
    SCOPED_TRACE(path.filename().string());
    std::unique_ptr<Database> db;
    Status s = Database::Open(DefaultEnv(), path, &db);
    if (s.code() == Status::Code::kPasswordProtected) continue;
    ASSERT_TRUE(s.ok()) << s.ToString();
    for (const CatalogEntry* e : db->catalog().Tables(true)) {
      TableDef t;
      ASSERT_TRUE(db->ReadTable(*e, &t).ok()) << e->name;
      TableReader reader(db->pager(), &t, ForeignPage::kSkip);
      ValueDecoder dec(db->pager(), db->header().code_page);
      uint32_t rows = 0;
      for (;;) {
        bool has = false;
        ASSERT_TRUE(reader.Next(&has).ok()) << e->name;
        if (!has) break;
        ++rows;
        // The row pointer fetches the same bytes.
        RowLocation loc;
        ASSERT_TRUE(FetchRow(db->pager(), reader.pointer(), &loc).ok());
        EXPECT_EQ(loc.physical, reader.physical());
        ASSERT_EQ(loc.size(), reader.row_size());
        EXPECT_EQ(0, std::memcmp(loc.data(), reader.row_data(), loc.size()));
        for (const auto& c : t.columns) {
          Field f;
          Value v;
          ASSERT_TRUE(reader.row().GetField(c, &f).ok());
          Status ds = dec.Decode(c, f, &v);
          EXPECT_TRUE(ds.ok() || (ds.code() == Status::Code::kUnsupported && c.raw_type == 0x11))
              << e->name << "." << c.name << ": " << ds.ToString();
        }
      }
      // The definition's count lags in some system tables (MSysQueries of
      // the query tests holds 90 live rows and says 82; both other readers
      // see 90): it is only a hint.
      if (!e->is_system()) {
        EXPECT_EQ(rows, t.row_count) << e->name;
      }
    }
  }
}

TEST(LongValueTest, InlineSinglePageAndChains) {
  REQUIRE_CORPUS();
  // Long values of every kind occur in the corpus' property and query rows.
  int kinds[3] = {0, 0, 0};
  for (const auto& path : CorpusFiles()) {
    std::unique_ptr<Database> db;
    if (!Database::Open(DefaultEnv(), path, &db).ok()) continue;
    for (const CatalogEntry* e : db->catalog().Tables(true)) {
      TableDef t;
      ASSERT_TRUE(db->ReadTable(*e, &t).ok());
      TableReader reader(db->pager(), &t, ForeignPage::kSkip);
      bool has = false;
      while (reader.Next(&has).ok() && has) {
        for (const auto& c : t.columns) {
          if (!c.is_long_value()) continue;
          Field f;
          ASSERT_TRUE(reader.row().GetField(c, &f).ok());
          if (f.is_null || f.size < kLongValueRefSize) continue;
          LongValueRef ref;
          ASSERT_TRUE(LongValueRef::Decode(f.data, f.size, &ref).ok());
          std::string data;
          ASSERT_TRUE(ReadLongValue(db->pager(), f.data, f.size, &data).ok());
          EXPECT_EQ(data.size(), ref.length());
          ++kinds[ref.is_inline() ? 0 : ref.is_single_page() ? 1 : 2];
        }
      }
    }
  }
  EXPECT_GT(kinds[0], 0);
  EXPECT_GT(kinds[1], 0);
  EXPECT_GT(kinds[2], 0);
}

}  // namespace
}  // namespace jet
