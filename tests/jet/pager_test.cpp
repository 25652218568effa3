// Opening a database through the pager: a password is refused; the page
// cache stays bounded and pages read as the file holds them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "jet/read/database.h"
#include "tests/jet/corpus.h"

namespace jet {
namespace {

using testing::Corpus;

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

TEST(DatabaseTest, PasswordProtectedIsRefused) {
  REQUIRE_CORPUS();
  std::unique_ptr<Database> db;
  Status s = Database::Open(DefaultEnv(), Corpus() / "password_V2000_with-password.mdb", &db);
  EXPECT_EQ(s.code(), Status::Code::kPasswordProtected);
}

}  // namespace
}  // namespace jet
