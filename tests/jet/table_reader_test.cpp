// Reading the corpus's tables: row-slot flags of moved rows, every table
// read to the end, long values of each kind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <vector>

#include "jet/base/coding.h"
#include "jet/format/data_page.h"
#include "jet/format/long_value.h"
#include "jet/format/usage_map.h"
#include "jet/read/database.h"
#include "jet/read/long_value_reader.h"
#include "jet/read/row_fetch.h"
#include "jet/read/table_reader.h"
#include "jet/read/value.h"
#include "tests/jet/corpus.h"

namespace jet {
namespace {

using testing::Corpus;
using testing::CorpusFiles;

// The two high bits of a row slot, settled on the overflow test databases:
// 0x4000 alone forwards to a slot with 0x8000 alone (same table) and both
// bits mean deleted.
TEST(DataPageTest, MovedRowFlagsOnOverflowCorpus) {
  REQUIRE_CORPUS();
  for (const char* name : {"V2000_overflowTestV2000.mdb", "V2003_overflowTestV2003.mdb"}) {
    SCOPED_TRACE(name);
    std::unique_ptr<Database> db;
    TableDef t;
    ASSERT_NO_FATAL_FAILURE(testing::OpenCorpusTable(name, "Table1", &db, &t));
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
