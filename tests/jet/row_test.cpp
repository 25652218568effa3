// Rows as the reader decodes them: the Jet 3 jump table, the Jet 4 null mask.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "jet/base/coding.h"
#include "jet/format/row.h"

namespace jet {
namespace {

// A Jet 3 row over 256 bytes: variable offsets are one byte each and a jump
// table says where they pass each multiple of 256.
TEST(RowTest, Jet3JumpTable) {
  TableDef t;
  t.var_column_count = 2;
  ColumnDef a, b;
  a.raw_type = b.raw_type = static_cast<uint8_t>(ColumnType::kText);
  a.number = 0;
  b.number = 1;
  a.var_index = 0;
  b.var_index = 1;
  // Layout: [count=2][A: 200 bytes][B: 100 bytes][jump][offsets][var count][mask]
  std::vector<uint8_t> row;
  row.push_back(2);
  row.insert(row.end(), 200, 'a');
  row.insert(row.end(), 100, 'b');
  // From the end: mask(1) var_count(1) jump(1) then offsets downwards:
  // A start=1, B start=201, end=301 (low bytes 1, 201, 45).
  const uint8_t tail[] = {45, 201, 1, /*jump: from var slot 2 on add 256*/ 2, 2, 0x03};
  row.insert(row.end(), tail, tail + sizeof tail);
  RowView v;
  ASSERT_TRUE(v.Decode(kJet3Format, t, row.data(), row.size()).ok());
  Field f;
  ASSERT_TRUE(v.GetField(a, &f).ok());
  EXPECT_EQ(f.size, 200u);
  EXPECT_EQ(f.data[0], 'a');
  ASSERT_TRUE(v.GetField(b, &f).ok());
  EXPECT_EQ(f.size, 100u);
  EXPECT_EQ(f.data[0], 'b');
  // Offsets out of order are refused, not followed.
  row[row.size() - 4] = 250;  // A would start after B
  EXPECT_FALSE(v.Decode(kJet3Format, t, row.data(), row.size()).ok());
}

TEST(RowTest, Jet4NullMaskAndShortRows) {
  TableDef t;
  t.var_column_count = 1;
  ColumnDef fixed, var, added, flag;
  fixed.raw_type = static_cast<uint8_t>(ColumnType::kLong);
  fixed.flags = kColumnFlagFixed;
  fixed.number = 0;
  var.raw_type = static_cast<uint8_t>(ColumnType::kText);
  var.number = 1;
  flag.raw_type = static_cast<uint8_t>(ColumnType::kBoolean);
  flag.flags = kColumnFlagFixed;
  flag.number = 2;
  added.raw_type = static_cast<uint8_t>(ColumnType::kLong);
  added.flags = kColumnFlagFixed;
  added.number = 3;
  added.fixed_offset = 4;
  // count=3 | long 7 | "hi" UCS-2 | offsets: end=10, start=6 | var count 1 | mask
  std::vector<uint8_t> row = {3, 0, 7, 0, 0, 0, 'h', 0, 'i', 0, 10, 0, 6, 0, 1, 0, 0x07};
  RowView v;
  ASSERT_TRUE(v.Decode(kJet4Format, t, row.data(), row.size()).ok());
  Field f;
  ASSERT_TRUE(v.GetField(fixed, &f).ok());
  EXPECT_FALSE(f.is_null);
  EXPECT_EQ(GetI32(f.data), 7);
  ASSERT_TRUE(v.GetField(var, &f).ok());
  EXPECT_EQ(f.size, 4u);
  ASSERT_TRUE(v.GetField(flag, &f).ok());
  EXPECT_TRUE(f.bit);
  ASSERT_TRUE(v.GetField(added, &f).ok());
  EXPECT_TRUE(f.is_null);  // written before the column existed
  row.back() = 0x05;       // text null, boolean true
  ASSERT_TRUE(v.Decode(kJet4Format, t, row.data(), row.size()).ok());
  ASSERT_TRUE(v.GetField(var, &f).ok());
  EXPECT_TRUE(f.is_null);
  // A column count whose mask cannot fit is refused.
  row[0] = 0xff;
  row[1] = 0xff;
  EXPECT_FALSE(v.Decode(kJet4Format, t, row.data(), row.size()).ok());
}

}  // namespace
}  // namespace jet
