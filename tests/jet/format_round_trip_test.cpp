// Each on-disk structure's encoder read back by its decoder, in both formats.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "jet/base/coding.h"
#include "jet/format/data_page.h"
#include "jet/format/format.h"
#include "jet/format/header.h"
#include "jet/format/index_page.h"
#include "jet/format/long_value.h"
#include "jet/format/row.h"
#include "jet/format/table_def.h"

namespace {

using jet::Format;
using jet::JetVersion;

class RoundTrip : public ::testing::TestWithParam<JetVersion> {
 protected:
  const Format& format() const { return jet::FormatFor(GetParam()); }
};

TEST_P(RoundTrip, HeaderOfANewDatabase) {
  const double created = 46023.5;
  std::vector<uint8_t> page = jet::Header::EncodeNew(format(), created);
  ASSERT_EQ(page.size(), format().page_size);
  jet::Header header;
  ASSERT_TRUE(jet::Header::Decode(page.data(), page.size(), &header).ok());
  EXPECT_EQ(header.version(), GetParam());
  EXPECT_EQ(header.code_page, 1252);
  EXPECT_EQ(header.sort_order, 0x0409);
  EXPECT_EQ(header.database_key, 0u);
  EXPECT_FALSE(header.has_password);
  if (GetParam() == JetVersion::kJet4) {
    EXPECT_EQ(header.creation_date, created);
  }
}

TEST_P(RoundTrip, DataPageRowsSlotsAndFreeSpace) {
  jet::DataPageBuilder builder(format());
  builder.Reset(0x1234);
  const std::vector<std::string> rows = {"first row", std::string(1, '\0'), std::string(300, 'x'),
                                         "gone"};
  for (const std::string& r : rows) {
    ASSERT_TRUE(builder.Fits(r.size()));
    builder.Add({reinterpret_cast<const uint8_t*>(r.data()), r.size()});
  }
  builder.PatchU32(0, 1, 0x61626364);  // "dcba" little-endian over "irst"
  builder.MarkDeleted(3);
  jet::PageBuffer page{7, builder.Finish()};

  jet::DataPage decoded;
  ASSERT_TRUE(jet::DataPage::Decode(format(), page, &decoded).ok());
  EXPECT_EQ(decoded.owner(), 0x1234u);
  EXPECT_EQ(decoded.row_count(), rows.size());
  EXPECT_EQ(decoded.free_space(), builder.free_space());
  for (uint16_t i = 0; i < rows.size(); ++i) {
    jet::RowSlot slot;
    ASSERT_TRUE(decoded.Slot(i, &slot).ok()) << i;
    std::string want = i == 0 ? "fdcba row" : rows[i];
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(page.data()) + slot.start, slot.size()),
              want);
    EXPECT_EQ(slot.deleted(), i == 3);
  }
  // Slots, rows and the free space account for the whole page.
  EXPECT_EQ(decoded.slots_end() + decoded.free_space() + 9 + 1 + 300 + 4, format().page_size);
}

TEST_P(RoundTrip, LongValueReferenceOfEachKind) {
  const jet::RowPointer row{4711, 3};
  struct Case {
    jet::LongValueRef ref;
    bool is_inline, single_page, chain;
  } cases[] = {
      {jet::LongValueRef::Inline(17), true, false, false},
      {jet::LongValueRef::SinglePage(2000, row), false, true, false},
      {jet::LongValueRef::Chain(900000, row), false, false, true},
  };
  for (const Case& c : cases) {
    uint8_t bytes[jet::kLongValueRefSize];
    c.ref.EncodeTo(bytes);
    jet::LongValueRef back;
    ASSERT_TRUE(jet::LongValueRef::Decode(bytes, sizeof bytes, &back).ok());
    EXPECT_EQ(back.length(), c.ref.length());
    EXPECT_EQ(back.is_inline(), c.is_inline);
    EXPECT_EQ(back.is_single_page(), c.single_page);
    EXPECT_EQ(back.is_chain(), c.chain);
    if (!c.is_inline) {
      EXPECT_EQ(back.pointer.ToU32(), row.ToU32());
    }
  }
}

// A column of a test table: fixed at `fixed_offset` or variable in `var_index`.
jet::ColumnDef Column(const char* name, jet::ColumnType type, uint16_t number, bool fixed,
                      uint16_t offset_or_slot) {
  jet::ColumnDef c;
  c.name = name;
  c.raw_type = static_cast<uint8_t>(type);
  c.number = number;
  c.row_index = number;
  c.flags = static_cast<uint8_t>(jet::kColumnFlagNullable | (fixed ? jet::kColumnFlagFixed : 0));
  if (fixed) c.fixed_offset = offset_or_slot;
  else c.var_index = offset_or_slot;
  c.length = static_cast<uint16_t>(fixed ? jet::FixedTypeSize(type) : 255);
  return c;
}

// Every field the definition stores, in each of its sections: a decimal
// column (precision and scale share bytes with the collation), a memo with
// its usage maps, a two-column index with a descending column, and two
// logical indexes sharing it, one a relationship's.
jet::TableDef SampleDefinition() {
  jet::TableDef t;
  t.row_count = 1234;
  t.autonumber = 77;
  t.table_type = jet::kTableTypeUser;
  t.columns = {Column("Id", jet::ColumnType::kLong, 0, true, 0),
               Column("Amount", jet::ColumnType::kDecimal, 1, true, 4),
               Column("Name", jet::ColumnType::kText, 2, false, 0),
               Column("Notes", jet::ColumnType::kMemo, 3, false, 1)};
  t.columns[1].precision = 18;
  t.columns[1].scale = 4;
  t.columns[2].sort_order = 0x0409;
  t.columns[2].flags2 = 0x01;
  t.columns[3].has_long_value_maps = true;
  t.columns[3].long_value_owned_map = {40, 2};
  t.columns[3].long_value_free_map = {40, 3};
  t.max_columns = 4;
  t.var_column_count = 2;
  t.owned_map = {40, 0};
  t.free_map = {40, 1};
  jet::PhysicalIndex ix;
  ix.entry_count = 1234;
  ix.columns = {{0, jet::kIndexOrderAscending}, {2, 0}};
  ix.usage_map = {40, 4};
  ix.root_page = 41;
  ix.flags = jet::kIndexFlagUnique;
  t.physical_indexes = {ix};
  jet::LogicalIndex primary;
  primary.name = "PrimaryKey";
  primary.kind = jet::kIndexKindPrimary;
  primary.rel_index_number = 0xffffffffu;
  jet::LogicalIndex foreign = primary;
  foreign.name = "OrdersCustomers";
  foreign.number = 1;
  foreign.kind = jet::kIndexKindForeign;
  foreign.rel_table_type = 1;
  foreign.rel_index_number = 2;
  foreign.rel_table_page = 99;
  foreign.cascade_updates = 1;
  t.logical_indexes = {primary, foreign};
  return t;
}

TEST_P(RoundTrip, TableDefinitionEverySection) {
  const jet::TableDef want = SampleDefinition();
  const std::vector<uint8_t> bytes = want.Encode(format());
  jet::TableDef got;
  got.page = 7;
  ASSERT_TRUE(jet::TableDef::Decode(format(), bytes, &got).ok());
  EXPECT_EQ(got.declared_length, bytes.size());
  EXPECT_EQ(got.row_count, want.row_count);
  EXPECT_EQ(got.autonumber, want.autonumber);
  EXPECT_EQ(got.table_type, want.table_type);
  EXPECT_EQ(got.column_count, 4);
  EXPECT_EQ(got.var_column_count, 2);
  EXPECT_EQ(got.free_map.ToU32(), want.free_map.ToU32());
  ASSERT_EQ(got.columns.size(), want.columns.size());
  for (size_t i = 0; i < want.columns.size(); ++i) {
    const jet::ColumnDef& a = got.columns[i];
    const jet::ColumnDef& b = want.columns[i];
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.raw_type, b.raw_type);
    EXPECT_EQ(std::tie(a.number, a.var_index, a.fixed_offset, a.length, a.flags),
              std::tie(b.number, b.var_index, b.fixed_offset, b.length, b.flags));
    EXPECT_EQ(a.has_long_value_maps, b.has_long_value_maps) << a.name;
  }
  EXPECT_EQ(got.columns[1].precision, 18);
  EXPECT_EQ(got.columns[1].scale, 4);
  EXPECT_EQ(got.columns[2].sort_order, 0x0409);
  EXPECT_EQ(got.columns[3].long_value_free_map.ToU32(), (jet::RowPointer{40, 3}.ToU32()));
  ASSERT_EQ(got.physical_indexes.size(), 1u);
  const jet::PhysicalIndex& ix = got.physical_indexes[0];
  EXPECT_EQ(ix.entry_count, 1234u);
  ASSERT_EQ(ix.columns.size(), 2u);
  EXPECT_FALSE(ix.columns[1].ascending());
  EXPECT_EQ(ix.root_page, 41u);
  EXPECT_TRUE(ix.unique());
  ASSERT_EQ(got.logical_indexes.size(), 2u);
  EXPECT_EQ(got.logical_indexes[1].name, "OrdersCustomers");
  EXPECT_TRUE(got.logical_indexes[1].foreign());
  EXPECT_EQ(got.logical_indexes[1].rel_table_page, 99u);
  EXPECT_EQ(got.logical_indexes[1].cascade_updates, 1);
  EXPECT_EQ(got.IndexName("T", 0), "T.PrimaryKey");
  // What was decoded encodes to the same bytes.
  EXPECT_EQ(got.Encode(format()), bytes);
}

// A definition longer than a page is chained over continuation pages whose
// 8-byte headers the one byte string leaves out.
TEST_P(RoundTrip, TableDefinitionOverSeveralPages) {
  jet::TableDef t = SampleDefinition();
  for (uint16_t n = 4; n < 250; ++n)
    t.columns.push_back(Column("A column with a long name", jet::ColumnType::kLong, n, true,
                               static_cast<uint16_t>(4 * n)));
  const std::vector<uint8_t> bytes = t.Encode(format());
  const size_t count = jet::TableDefPageCount(format(), bytes.size());
  ASSERT_GT(count, 1u);
  std::vector<uint32_t> numbers;
  for (uint32_t i = 0; i < count; ++i) numbers.push_back(10 + i);
  const auto pages = jet::TableDefToPages(format(), bytes, numbers);
  std::vector<uint8_t> joined;
  for (size_t i = 0; i < pages.size(); ++i) {
    EXPECT_EQ(jet::GetU32(pages[i].data() + format().tdef_next_page),
              i + 1 < pages.size() ? numbers[i + 1] : 0u);
    joined.insert(joined.end(), pages[i].begin() + (i == 0 ? 0 : jet::kTableDefPageHeader),
                  pages[i].end());
  }
  ASSERT_GE(joined.size(), bytes.size());
  EXPECT_LT(joined.size() - bytes.size(), format().page_size - jet::kTableDefPageHeader);
  // The first page's header is the page's own; the definition reads back whole.
  jet::TableDef back;
  ASSERT_TRUE(jet::TableDef::Decode(format(), joined, &back).ok());
  EXPECT_EQ(back.Encode(format()), bytes);
  joined.resize(bytes.size());
  EXPECT_TRUE(std::equal(joined.begin() + jet::kTableDefPageHeader, joined.end(),
                         bytes.begin() + jet::kTableDefPageHeader));
}

// Rows of fixed and variable columns, with nulls, around the sizes where a
// Jet 3 row takes its first and later jump bytes.
TEST_P(RoundTrip, RowFieldsAndOffsets) {
  jet::TableDef def;
  def.columns = {Column("Id", jet::ColumnType::kLong, 0, true, 0),
                 Column("Flag", jet::ColumnType::kBoolean, 1, true, 4),
                 Column("A", jet::ColumnType::kText, 2, false, 0),
                 Column("B", jet::ColumnType::kText, 3, false, 1),
                 Column("C", jet::ColumnType::kBinary, 4, false, 2)};
  def.column_count = 5;
  def.var_column_count = 3;
  const std::vector<size_t> sizes_of_b = {0, 3, 200, 236, 240, 250, 300, 700, 1500};
  for (size_t b_size : sizes_of_b) {
    SCOPED_TRACE(b_size);
    std::map<uint16_t, std::vector<uint8_t>> fields = {
        {0, {1, 2, 3, 4}},
        {1, {}},
        {3, std::vector<uint8_t>(b_size, 0x42)},
        {4, std::vector<uint8_t>(b_size / 3 + 1, 0x43)}};
    std::vector<uint8_t> row;
    ASSERT_TRUE(jet::AssembleRowOfFields(format(), def, fields, &row).ok());
    jet::RowView view;
    ASSERT_TRUE(view.Decode(format(), def, row.data(), row.size()).ok());
    std::map<uint16_t, std::vector<uint8_t>> back;
    for (const jet::ColumnDef& c : def.columns) {
      jet::Field field;
      ASSERT_TRUE(view.GetField(c, &field).ok()) << c.name;
      EXPECT_EQ(view.MaskBit(c.number), fields.count(c.number) == 1) << c.name;
      if (c.type() == jet::ColumnType::kBoolean) {
        if (field.bit) back[c.number] = {};
      } else if (!field.is_null) {
        back[c.number].assign(field.data, field.data + field.size);
      }
    }
    EXPECT_EQ(back, fields);
    // Fields read back assemble to the same bytes.
    std::vector<uint8_t> again;
    ASSERT_TRUE(jet::AssembleRowOfFields(format(), def, back, &again).ok());
    EXPECT_EQ(again, row);
  }
}

// Leaf and intermediate pages, with and without a shared prefix, read back
// as the entries written and encode again to the same page.
TEST_P(RoundTrip, IndexPageEntriesAndLinks) {
  auto entry = [](std::vector<uint8_t> key, uint32_t page, uint8_t row, uint32_t child) {
    key.insert(key.end(), {uint8_t(page >> 16), uint8_t(page >> 8), uint8_t(page), row});
    if (child) key.insert(key.end(), {0, 0, uint8_t(child >> 8), uint8_t(child)});
    return key;
  };
  for (const bool leaf : {true, false}) {
    for (const size_t prefix : {size_t{0}, size_t{3}}) {
      SCOPED_TRACE(std::to_string(leaf) + " prefix " + std::to_string(prefix));
      const uint32_t child = leaf ? 0 : 30;
      const std::vector<std::vector<uint8_t>> entries = {
          entry({0x7f, 0x10, 0x20, 0x01}, 100, 1, child),
          entry({0x7f, 0x10, 0x20, 0x02, 0x05}, 100, 2, child + 1),
          entry({0x7f, 0x10, 0x20, 0x09}, 101, 0, child + 2)};
      jet::IndexPageContents c;
      c.leaf = leaf;
      c.owner = 20;
      c.previous = leaf ? 21 : 0;
      c.next = 22;
      c.tail = leaf ? 0 : 23;
      c.level = leaf ? 0 : 1;
      c.prefix_length = prefix;
      for (const auto& e : entries) c.entries.push_back(e);
      const std::vector<uint8_t> page = jet::IndexPage::Encode(format(), c);
      jet::IndexPage decoded;
      ASSERT_TRUE(jet::IndexPage::Decode(format(), 24, page.data(), 100, &decoded).ok());
      EXPECT_EQ(decoded.leaf(), leaf);
      EXPECT_EQ(
          std::make_tuple(c.owner, c.previous, c.next, c.tail),
          std::make_tuple(decoded.owner(), decoded.previous(), decoded.next(), decoded.tail()));
      EXPECT_EQ(decoded.level(), c.level);
      EXPECT_EQ(decoded.prefix_length(), prefix);
      ASSERT_EQ(decoded.entry_count(), entries.size());
      std::vector<uint8_t> scratch;
      std::vector<std::vector<uint8_t>> back;
      for (size_t i = 0; i < entries.size(); ++i) {
        jet::IndexEntry e;
        decoded.GetEntry(i, &scratch, &e);
        back.push_back(entry({e.key.begin(), e.key.end()}, e.row.page, e.row.row, e.child));
      }
      EXPECT_EQ(back, entries);
      jet::IndexPageContents again = c;
      again.entries.assign(back.begin(), back.end());
      EXPECT_EQ(jet::IndexPage::Encode(format(), again), page);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, RoundTrip,
                         ::testing::Values(JetVersion::kJet4, JetVersion::kJet3),
                         [](const auto& info) {
                           return std::string(info.param == JetVersion::kJet4 ? "Jet4" : "Jet3");
                         });

}  // namespace
