// The page writer shared by the compactor and the builder: rows placed on a
// page stream read back from the pages it wrote, long values read back by
// following their chain, usage maps decode to the pages they were given, and
// the index sort hands entries out by key, then row pointer, within budget;
// writes made behind the writer land in order and its first failure ends them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "jet/base/coding.h"
#include "jet/base/write_behind.h"
#include "jet/format/data_page.h"
#include "jet/format/format.h"
#include "jet/format/index_page.h"
#include "jet/format/usage_map.h"
#include "jet/write/index_sort.h"
#include "jet/write/long_value_writer.h"
#include "jet/write/page_allocator.h"
#include "jet/write/page_sink.h"
#include "jet/write/page_stream.h"
#include "jet/write/table_layout.h"
#include "jet/write/usage_map_writer.h"

namespace {

using jet::Format;
using jet::RowPointer;
using jet::Status;

// The output file in memory, page by page.
class MemoryFile : public jet::WritableFile {
 public:
  explicit MemoryFile(uint32_t page_size) : page_size_(page_size) {}
  Status WriteAt(uint64_t offset, const void* data, size_t n) override {
    if (bytes_.size() < offset + n) bytes_.resize(offset + n, 0);
    std::memcpy(bytes_.data() + offset, data, n);
    return Status::Ok();
  }
  Status ReadAt(uint64_t offset, void* out, size_t n) override {
    if (offset + n > bytes_.size()) return Status::IoError("read past the end");
    std::memcpy(out, bytes_.data() + offset, n);
    return Status::Ok();
  }
  Status Sync() override { return Status::Ok(); }
  Status Close() override { return Status::Ok(); }

  jet::PageBuffer Page(uint32_t number) const {
    jet::PageBuffer p;
    p.number = number;
    const size_t at = static_cast<size_t>(number) * page_size_;
    if (at + page_size_ <= bytes_.size())
      p.bytes.assign(bytes_.begin() + static_cast<std::ptrdiff_t>(at),
                     bytes_.begin() + static_cast<std::ptrdiff_t>(at + page_size_));
    return p;
  }

 private:
  uint32_t page_size_;
  std::vector<uint8_t> bytes_;
};

// A row as the written file holds it, with its slot.
struct StoredRow {
  jet::RowSlot slot;
  std::vector<uint8_t> bytes;
  uint32_t owner = 0;
};

StoredRow ReadRow(const Format& f, const MemoryFile& file, RowPointer at) {
  const jet::PageBuffer page = file.Page(at.page);
  jet::DataPage dp;
  EXPECT_TRUE(jet::DataPage::Decode(f, page, &dp).ok()) << "page " << at.page;
  StoredRow r;
  r.owner = dp.owner();
  EXPECT_TRUE(dp.Slot(at.row, &r.slot).ok()) << jet::DescribeRow(at);
  r.bytes.assign(page.data() + r.slot.start, page.data() + r.slot.end);
  return r;
}

std::vector<uint8_t> Bytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  std::mt19937 rng(seed);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

class WriteTest : public ::testing::TestWithParam<jet::JetVersion> {
 protected:
  const Format& f() const { return jet::FormatFor(GetParam()); }
};

// Rows of every size up to a full page land where Place() said, pages are
// taken in order around reserved ones, a page closes when the next row does
// not fit or its 255 row numbers are used, and a page is listed free when a
// quarter of it is.
TEST_P(WriteTest, PageStreamPlacesRowsWhereItSays) {
  MemoryFile file(f().page_size);
  jet::PageSink sink(&file, f(), 0);
  std::vector<bool> reserved(12, false);
  reserved[0] = reserved[1] = reserved[4] = true;
  jet::PageAllocator alloc(0, reserved);
  const uint32_t owner = 7;
  jet::PageStream stream(f(), &alloc, &sink, owner);

  std::vector<std::pair<RowPointer, std::vector<uint8_t>>> placed;
  std::vector<size_t> sizes = {1, 40, jet::MaxRowSize(f()), 300, 1, jet::MaxRowSize(f()) / 2};
  for (int i = 0; i < 600; ++i) sizes.push_back(3);  // more rows than a page can number
  sizes.push_back(f().page_size / 2);
  for (size_t i = 0; i < sizes.size(); ++i) {
    std::vector<uint8_t> row = Bytes(sizes[i], static_cast<uint32_t>(i));
    RowPointer at;
    ASSERT_TRUE(stream.Place(row, &at).ok());
    if (i == 1) stream.MarkDeleted(at.row);
    placed.push_back({at, std::move(row)});
  }
  RowPointer bad;
  EXPECT_FALSE(stream.Place(std::vector<uint8_t>(jet::MaxRowSize(f()) + 1, 0), &bad).ok());
  EXPECT_FALSE(stream.Place({}, &bad).ok());
  ASSERT_TRUE(stream.Close().ok());
  ASSERT_TRUE(stream.Close().ok());  // nothing open: nothing written twice
  ASSERT_TRUE(sink.Flush().ok());

  for (size_t i = 0; i < placed.size(); ++i) {
    StoredRow r = ReadRow(f(), file, placed[i].first);
    EXPECT_EQ(r.bytes, placed[i].second) << "row " << i;
    EXPECT_EQ(r.owner, owner);
    EXPECT_EQ(r.slot.deleted(), i == 1) << "row " << i;
  }
  // Pages in the order taken, none reserved, each closed once.
  const auto& pages = stream.pages();
  ASSERT_GE(pages.size(), 4u);
  EXPECT_TRUE(std::is_sorted(pages.begin(), pages.end()));
  EXPECT_EQ(pages[0], 2u);
  EXPECT_EQ(std::adjacent_find(pages.begin(), pages.end()), pages.end());
  for (uint32_t p : pages) EXPECT_FALSE(reserved.size() > p && reserved[p]) << p;
  EXPECT_EQ(alloc.end(), pages.back() + 1);
  // A full page and a page of 255 tiny rows are written with that many rows.
  size_t tiny_page_rows = 0;
  for (uint32_t p : pages) {
    jet::PageBuffer page = file.Page(p);
    jet::DataPage dp;
    ASSERT_TRUE(jet::DataPage::Decode(f(), page, &dp).ok());
    EXPECT_LE(dp.row_count(), jet::DataPageBuilder::kMaxRows);
    tiny_page_rows = std::max<size_t>(tiny_page_rows, dp.row_count());
    const bool listed_free =
        std::count(stream.free_pages().begin(), stream.free_pages().end(), p) == 1;
    EXPECT_EQ(listed_free, dp.free_space() >= f().page_size / 4) << "page " << p;
  }
  EXPECT_EQ(tiny_page_rows, jet::DataPageBuilder::kMaxRows);
}

// Values on one page and over chains read back whole by following the
// pointers each chain row starts with, whether a chain starts on the open
// page or on new ones, and whatever else the stream holds around them.
TEST_P(WriteTest, LongValuesReadBackThroughTheirChain) {
  MemoryFile file(f().page_size);
  jet::PageSink sink(&file, f(), 0);
  jet::PageAllocator alloc(2);
  jet::PageStream stream(f(), &alloc, &sink, jet::kLongValueOwner);
  const size_t max_row = jet::MaxRowSize(f());
  const std::vector<size_t> sizes = {max_row + 1,     100, 3 * f().page_size + 17,
                                     max_row,         5,   10 * f().page_size,
                                     2 * max_row - 4, 70};
  std::vector<std::vector<uint8_t>> values;
  std::vector<std::array<uint8_t, jet::kLongValueRefSize>> refs(sizes.size());
  for (size_t i = 0; i < sizes.size(); ++i) {
    values.push_back(Bytes(sizes[i], 100 + static_cast<uint32_t>(i)));
    ASSERT_TRUE(jet::WriteLongValue(stream, values.back(), refs[i].data()).ok());
  }
  ASSERT_TRUE(stream.Close().ok());
  ASSERT_TRUE(sink.Flush().ok());

  for (size_t i = 0; i < sizes.size(); ++i) {
    const uint32_t word = jet::GetU32(refs[i].data());
    EXPECT_EQ(word & jet::kLongValueLengthMask, sizes[i]);
    EXPECT_EQ(jet::GetU32(refs[i].data() + 8), 0u);
    RowPointer at = RowPointer::FromU32(jet::GetU32(refs[i].data() + 4));
    std::vector<uint8_t> got;
    if (sizes[i] <= max_row) {
      EXPECT_EQ(word & ~jet::kLongValueLengthMask, jet::kLongValueSinglePage) << "value " << i;
      got = ReadRow(f(), file, at).bytes;
    } else {
      EXPECT_EQ(word & ~jet::kLongValueLengthMask, 0u) << "value " << i;
      for (int hops = 0; at.page != 0 && hops < 1000; ++hops) {
        StoredRow r = ReadRow(f(), file, at);
        EXPECT_EQ(r.owner, jet::kLongValueOwner);
        ASSERT_GE(r.bytes.size(), 4u);
        got.insert(got.end(), r.bytes.begin() + 4, r.bytes.end());
        at = RowPointer::FromU32(jet::GetU32(r.bytes.data()));
      }
    }
    EXPECT_EQ(got, values[i]) << "value " << i << " of " << sizes[i] << " bytes";
  }
}

// The usage maps read back as the pages they were given: inline when they
// fit a row, by reference to usage-map pages when not, each row where
// RowAt() said.
TEST_P(WriteTest, UsageMapsDecodeToTheirPages) {
  MemoryFile file(f().page_size);
  jet::PageSink sink(&file, f(), 0);
  jet::PageAllocator alloc(2);
  jet::UsageMapWriter maps(f());
  const size_t rows = 100;  // more than a page of map rows
  maps.Reserve(rows, alloc);
  std::vector<std::vector<uint32_t>> contents(rows);
  std::vector<bool> far(rows, false);
  for (size_t i = 0; i < rows; ++i) {
    if (i % 3 == 1) continue;  // empty
    for (uint32_t p = 0; p < 4 + i; ++p)
      contents[i].push_back(static_cast<uint32_t>(i * 7 + p * 3));
    far[i] = i % 5 == 0;  // too far apart for a row: by reference
    if (far[i]) contents[i].push_back(static_cast<uint32_t>(200000 + i));
    maps.Set(i, contents[i]);
  }
  ASSERT_TRUE(maps.Write(alloc, sink).ok());
  ASSERT_TRUE(sink.Flush().ok());

  const uint32_t per_map_page = jet::UsageMap::PagesPerMapPage(f().page_size);
  for (size_t i = 0; i < rows; ++i) {
    const RowPointer at = maps.RowAt(i);
    StoredRow r = ReadRow(f(), file, at);
    ASSERT_EQ(r.bytes.size(), f().usage_map_row_size);
    jet::UsageMap map;
    ASSERT_TRUE(jet::UsageMap::Decode(r.bytes.data(), r.bytes.size(), &map).ok());
    std::vector<uint32_t> got;
    if (map.kind == jet::kUsageMapInline) {
      for (size_t bit = 0; bit < map.bitmap.size() * 8; ++bit)
        if (map.bitmap[bit / 8] & (1u << (bit % 8)))
          got.push_back(map.start_page + static_cast<uint32_t>(bit));
    } else {
      for (size_t k = 0; k < map.map_pages.size(); ++k) {
        if (map.map_pages[k] == 0) continue;
        jet::PageBuffer page = file.Page(map.map_pages[k]);
        EXPECT_EQ(page.data()[0], static_cast<uint8_t>(jet::PageType::kUsageMap));
        for (uint32_t bit = 0; bit < per_map_page; ++bit)
          if (page.data()[jet::kUsageMapPageBitmapOffset + bit / 8] & (1u << (bit % 8)))
            got.push_back(static_cast<uint32_t>(k) * per_map_page + bit);
      }
    }
    EXPECT_EQ(got, contents[i]) << "map row " << i;
    EXPECT_EQ(map.kind == jet::kUsageMapReference, far[i]) << "map row " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, WriteTest,
                         ::testing::Values(jet::JetVersion::kJet3, jet::JetVersion::kJet4),
                         [](const auto& info) {
                           return info.param == jet::JetVersion::kJet3 ? "Jet3" : "Jet4";
                         });

// Entries come out in the order of their bytes, key then big-endian row
// pointer as one string: equal keys by page, then row; a key that starts a
// longer one meets that key's next bytes with its pointer.
// Writes made behind the writer: in the order asked, each seen by a later
// read; the first failure is what every later call returns, and nothing
// asked after it reaches the file.
TEST(WriteBehindFileTest, WritesInOrderAndStopsAtTheFirstFailure) {
  struct Recording : MemoryFile {
    Recording() : MemoryFile(1) {}
    Status WriteAt(uint64_t offset, const void* data, size_t n) override {
      if (writes++ == fail_at) return Status::NoSpace("disk full");
      return MemoryFile::WriteAt(offset, data, n);
    }
    int writes = 0;
    int fail_at = -1;
  };
  // More than the slabs hold, so that the writer waits on the thread too.
  constexpr size_t kStride = 80000;
  for (int fail_at : {-1, 0, 37}) {
    Recording file;
    file.fail_at = fail_at;
    Status last;
    {
      jet::WriteBehindFile behind(&file);
      for (uint8_t i = 0; i < 100 && last.ok(); ++i) {
        const std::vector<uint8_t> bytes((i % 7 + 1) * 10000, i);
        last = behind.WriteAt(i * kStride, bytes.data(), bytes.size());
      }
      uint8_t byte = 0;
      if (fail_at < 0) {
        ASSERT_TRUE(behind.ReadAt(99 * kStride, &byte, 1).ok());
        EXPECT_EQ(byte, 99);
      }
      const Status synced = behind.Sync();
      EXPECT_EQ(synced.code(), fail_at < 0 ? Status::Code::kOk : Status::Code::kNoSpace);
      EXPECT_EQ(behind.Close().code(), synced.code());
    }
    for (int i = 1; i < 100; ++i) {
      const jet::PageBuffer b = file.Page(static_cast<uint32_t>(i * kStride));
      const bool written = fail_at < 0 || i < fail_at;
      EXPECT_EQ(!b.bytes.empty() && b.bytes[0] == i, written)
          << "write " << i << ", failing at " << fail_at;
    }
    EXPECT_EQ(file.writes, fail_at < 0 ? 100 : fail_at + 1);
  }
}

TEST(IndexEntrySortTest, OrdersByKeyThenRowPointer) {
  jet::IndexSortBudget budget;
  jet::IndexEntrySort sort(&budget);
  struct Entry {
    std::vector<uint8_t> key;
    RowPointer row;
  };
  const std::vector<Entry> expected = {
      {{}, {9, 0}},           {{0x01, 0x00}, {1, 0}},  // 01 00 | 00 00 01 00
      {{0x01}, {3, 0}},                                // 01 | 00 00 03 00
      {{0x01}, {3, 1}},       {{0x01}, {0x10000, 0}},  // 01 | 01 00 00 00
      {{0x7f, 0x41}, {2, 5}}, {{0x7f, 0x41}, {2, 6}}, {{0x7f, 0x42}, {1, 1}}, {{0xff}, {1, 0}},
  };
  std::vector<Entry> shuffled = expected;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(5));
  for (const Entry& e : shuffled) ASSERT_TRUE(sort.Add(e.key, e.row));
  sort.Sort();
  ASSERT_EQ(sort.size(), expected.size());
  for (size_t k = 0; k < expected.size(); ++k) {
    std::vector<uint8_t> want = expected[k].key;
    jet::AppendIndexRowPointer(expected[k].row, &want);
    auto got = sort.entry(k);
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.end()), want) << "entry " << k;
    EXPECT_EQ(sort.key_size(k), expected[k].key.size());
    if (k > 0) {
      EXPECT_LT(jet::CompareIndexBytes(sort.entry(k - 1), sort.entry(k)), 0);
    }
  }
}

// The budget is shared by the sorts drawing on it: the entry that takes it
// past the limit is refused, and a sort gives its bytes back when released.
TEST(IndexEntrySortTest, BudgetIsSharedAndGivenBack) {
  const std::vector<uint8_t> key(30, 0x41);
  auto fill = [&](jet::IndexEntrySort& sort) {
    size_t added = 0;
    while (sort.Add(key, {2, static_cast<uint8_t>(added)})) ++added;
    return added;
  };
  jet::IndexSortBudget alone;
  alone.limit = 1000;
  jet::IndexEntrySort c(&alone);
  const size_t fits_alone = fill(c);
  ASSERT_GT(fits_alone, 10u);

  jet::IndexSortBudget budget;
  budget.limit = 1000;
  jet::IndexEntrySort a(&budget);
  for (uint8_t i = 0; i < 10; ++i) ASSERT_TRUE(a.Add(key, {1, i}));
  const size_t held_by_a = budget.used;
  {
    jet::IndexEntrySort b(&budget);
    EXPECT_EQ(fill(b), fits_alone - 10);
    EXPECT_GT(budget.used, budget.limit);
  }
  EXPECT_EQ(budget.used, held_by_a);
  a.Release();
  EXPECT_EQ(budget.used, 0u);
  EXPECT_EQ(a.size(), 0u);
}

// Jet 3 text is written in the database's code page: a name the catalog
// reads in code page 1255 goes back in it. A character the code page lacks
// refuses a value, and becomes '?' in text of our own.
TEST(EncodeTextTest, Jet3TextInTheDatabasesCodePage) {
  jet::LayoutColumn c;
  c.name = "Name";
  std::vector<uint8_t> out;
  ASSERT_TRUE(jet::EncodeText(jet::kJet3Format, 1255, c, "A\xd7\xa9", &out).ok());  // "Aש"
  EXPECT_EQ(out, (std::vector<uint8_t>{'A', 0xf9}));
  ASSERT_TRUE(jet::EncodeText(jet::kJet3Format, 1252, c, "caff\xc3\xa8", &out).ok());  // "caffè"
  EXPECT_EQ(out, (std::vector<uint8_t>{'c', 'a', 'f', 'f', 0xe8}));
  EXPECT_EQ(jet::EncodeText(jet::kJet3Format, 1252, c, "A\xd7\xa9", &out).code(),
            Status::Code::kUnsupported);
  ASSERT_TRUE(
      jet::EncodeText(jet::kJet3Format, 1252, c, "A\xd7\xa9", &out, jet::Unmapped::kReplace).ok());
  EXPECT_EQ(out, (std::vector<uint8_t>{'A', '?'}));
}

}  // namespace
