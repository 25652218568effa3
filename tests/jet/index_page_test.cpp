#include "jet/format/index_page.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include "jet/base/env.h"
#include "jet/read/pager.h"

namespace jet {
namespace {

std::filesystem::path Corpus(const char* name) {
  return std::filesystem::path(UTD_SHARED_DIR) / "corpus" / name;
}

// A corpus file's pages, copied so a test may damage them.
class CorpusPages {
 public:
  Status Load(const char* name) {
    std::unique_ptr<ReadableFile> file;
    JET_RETURN_IF_ERROR(DefaultEnv()->OpenForRead(Corpus(name), &file));
    std::unique_ptr<Pager> pager;
    JET_RETURN_IF_ERROR(Pager::Open(file.get(), &pager));
    format_ = &pager->format();
    count_ = pager->page_count();
    pages_.resize(count_);
    for (uint32_t n = 0; n < count_; ++n) {
      PageRef p;
      JET_RETURN_IF_ERROR(pager->Get(n, &p));
      pages_[n] = p->bytes;
    }
    return Status::Ok();
  }
  const Format& format() const { return *format_; }
  uint32_t count() const { return count_; }
  std::vector<uint8_t>& page(uint32_t n) { return pages_[n]; }
  IndexPageSource Source() {
    return [this](uint32_t n, std::vector<uint8_t>* out) {
      *out = pages_.at(n);
      return Status::Ok();
    };
  }

 private:
  const Format* format_ = nullptr;
  uint32_t count_ = 0;
  std::vector<std::vector<uint8_t>> pages_;
};

class IndexPageTest : public ::testing::Test {
 protected:
  void Load(const char* name) {
    if (!std::filesystem::exists(Corpus(name))) GTEST_SKIP() << "corpus absent: " << name;
    Status s = db_.Load(name);
    ASSERT_TRUE(s.ok()) << s.ToString();
  }
  Status Decode(uint32_t n, IndexPage* out) {
    return IndexPage::Decode(db_.format(), n, db_.page(n).data(), db_.count(), out);
  }
  // Walks the whole index; returns the entries' sort bytes in order.
  Status Walk(uint32_t table, uint32_t root, std::vector<std::vector<uint8_t>>* out) {
    IndexWalker w(db_.format(), db_.Source(), db_.count(), table, root, "test");
    for (;;) {
      IndexEntry e;
      bool done = false;
      JET_RETURN_IF_ERROR(w.Next(&e, &done));
      if (done) return Status::Ok();
      out->emplace_back(e.bytes.begin(), e.bytes.end());
    }
  }
  CorpusPages db_;
};

TEST_F(IndexPageTest, LeafEntriesCarryBigEndianKeyAndRowPointer) {
  Load("V2000_delTestV2000.mdb");
  if (IsSkipped() || HasFatalFailure()) return;
  IndexPage page;
  ASSERT_TRUE(Decode(8, &page).ok());  // the catalog's id index
  EXPECT_TRUE(page.leaf());
  EXPECT_EQ(page.owner(), 2u);
  EXPECT_EQ(page.entry_count(), 20u);
  std::vector<uint8_t> scratch;
  IndexEntry e;
  page.GetEntry(0, &scratch, &e);
  // Long key -2147483648: flag 0x7f, value big-endian with the sign bit flipped.
  EXPECT_EQ(std::vector<uint8_t>(e.key.begin(), e.key.end()),
            (std::vector<uint8_t>{0x7f, 0, 0, 0, 0}));
  EXPECT_EQ(e.row.page, 14u);
  EXPECT_EQ(e.row.row, 9);
}

TEST_F(IndexPageTest, PrefixCompressionAndIntermediatePages) {
  Load("V2003_compIndexTestV2003.mdb");
  if (IsSkipped() || HasFatalFailure()) return;
  IndexPage leaf;
  ASSERT_TRUE(Decode(32, &leaf).ok());
  EXPECT_EQ(leaf.prefix_length(), 3u);
  EXPECT_EQ(leaf.entry_count(), 510u);
  EXPECT_EQ(leaf.next(), 33u);
  std::vector<uint8_t> scratch;
  IndexEntry e;
  leaf.GetEntry(1, &scratch, &e);  // stored without its 3 shared bytes
  EXPECT_EQ(std::vector<uint8_t>(e.bytes.begin(), e.bytes.end()),
            (std::vector<uint8_t>{0x80, 0x7f, 0xff, 0xed, 0x33, 0x00, 0x00, 0x14, 0x37}));

  IndexPage node;
  ASSERT_TRUE(Decode(29, &node).ok());
  EXPECT_FALSE(node.leaf());
  EXPECT_EQ(node.entry_count(), 1u);
  EXPECT_EQ(node.tail(), 33u);
  node.GetEntry(0, &scratch, &e);
  EXPECT_EQ(e.child, 32u);
  // An intermediate entry repeats the last entry of its child.
  IndexEntry last;
  std::vector<uint8_t> scratch2;
  leaf.GetEntry(leaf.entry_count() - 1, &scratch2, &last);
  EXPECT_EQ(CompareIndexBytes(e.bytes, last.bytes), 0);
}

TEST_F(IndexPageTest, WalkYieldsEveryEntryInOrderThroughTheTail) {
  for (auto [file, table, root] : {std::tuple{"V2003_compIndexTestV2003.mdb", 15u, 29u},
                                   std::tuple{"V1997_compIndexTestV1997.mdb", 29u, 36u}}) {
    SCOPED_TRACE(file);
    Load(file);
    if (IsSkipped()) return;
    std::vector<std::vector<uint8_t>> entries;
    Status s = Walk(table, root, &entries);
    ASSERT_TRUE(s.ok()) << s.ToString();
    ASSERT_GT(entries.size(), 500u);
    for (size_t i = 1; i < entries.size(); ++i) {
      ASSERT_LT(CompareIndexBytes(entries[i - 1], entries[i]), 0) << i;
    }
    // Descending index: null keys (flag 0xff) come last, from the tail page.
    EXPECT_EQ(entries.back()[0], kIndexKeyDescendingNull);
  }
}

// Each case damages the compound-index tree of V2003_compIndexTestV2003
// (root 29 -> leaf 32, tail leaf 33) and expects the named complaint.
TEST_F(IndexPageTest, DamagedTreesAreRefusedNotFollowed) {
  struct Case {
    const char* what;
    uint32_t page;
    size_t offset;
    std::vector<uint8_t> bytes;
    const char* expect;
  };
  const size_t first = kJet4IndexPageLayout.entries;
  const std::vector<Case> cases = {
      {"child points back to root", 29, first + 9, {0, 0, 0, 29}, "reached twice"},
      {"tail points to itself", 29, 20, {29, 0, 0, 0}, "reached twice"},
      {"child past the end", 29, first + 9, {0, 0, 0x7f, 0}, "out of range"},
      {"sibling link broken", 33, 12, {0, 0, 0, 0}, "previous page"},
      {"leaf next past its level", 33, 16, {5, 0, 0, 0}, "beyond the end"},
      {"mask bit past the page", 32, kJet4IndexPageLayout.entries - 1, {0x80}, "past the page"},
      {"free space wrong", 32, 2, {0, 0}, "free space"},
      {"entries out of order", 32, first + 9, {0x00}, "out of order"},
      {"wrong owner", 33, 4, {3, 0, 0, 0}, "belongs to table"},
      {"not an index page", 33, 0, {0x01}, "not an index page"},
  };
  Load("V2003_compIndexTestV2003.mdb");
  if (IsSkipped() || HasFatalFailure()) return;
  if (IsSkipped()) return;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CorpusPages copy = db_;
    std::swap(copy, db_);
    std::copy(c.bytes.begin(), c.bytes.end(), db_.page(c.page).begin() + c.offset);
    std::vector<std::vector<uint8_t>> entries;
    Status s = Walk(15, 29, &entries);
    std::swap(copy, db_);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.code(), Status::Code::kCorrupt);
    EXPECT_NE(s.message().find(c.expect), std::string::npos) << s.message();
  }
}

}  // namespace
}  // namespace jet
