// Value text forms (export) and text decoding, on hand-made fields.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "jet/base/coding.h"
#include "jet/format/row.h"
#include "jet/base/text.h"
#include "jet/read/value.h"

namespace jet {
namespace {

TEST(ValueFormatTest, Currency) {
  struct {
    int64_t units;
    const char* text;
  } cases[] = {{0, "0.0000"},         {-123400, "-12.3400"}, {35000, "3.5000"},
               {-1, "-0.0001"},       {INT64_MAX, "922337203685477.5807"},
               {INT64_MIN, "-922337203685477.5808"}};
  for (const auto& c : cases) {
    std::string s;
    AppendCurrency(c.units, &s);
    EXPECT_EQ(s, c.text);
  }
}

TEST(ValueFormatTest, Decimal) {
  auto raw = [](bool negative, uint32_t hi, uint32_t mid_hi, uint32_t mid_lo, uint32_t lo) {
    std::vector<uint8_t> r(17);
    r[0] = negative ? 0x80 : 0;
    PutU32(&r[1], hi);
    PutU32(&r[5], mid_hi);
    PutU32(&r[9], mid_lo);
    PutU32(&r[13], lo);
    return r;
  };
  struct {
    std::vector<uint8_t> raw;
    uint8_t scale;
    const char* text;
  } cases[] = {
      {raw(false, 0, 0, 0, 150), 2, "1.50"},
      {raw(true, 0, 0, 0, 5), 3, "-0.005"},
      {raw(false, 0, 0, 0, 0), 4, "0.0000"},
      {raw(true, 0, 0, 0, 0), 0, "0"},  // no negative zero
      {raw(false, 0, 0, 1, 0), 0, "4294967296"},
      {raw(false, 0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff), 0,
       "340282366920938463463374607431768211455"},
  };
  for (const auto& c : cases) {
    std::string s;
    ASSERT_TRUE(AppendDecimal(c.raw.data(), c.scale, &s).ok());
    EXPECT_EQ(s, c.text);
  }
  std::string s;
  EXPECT_FALSE(AppendDecimal(cases[0].raw.data(), 29, &s).ok());
}

TEST(ValueFormatTest, DateTime) {
  struct {
    double days;
    const char* text;
  } cases[] = {
      {0.0, "1899-12-30T00:00:00"},
      {27293.0, "1974-09-21T00:00:00"},
      {36526.5, "2000-01-01T12:00:00"},
      {36526.0 + 1.5 / 86400, "2000-01-01T00:00:01.500"},
      {-1.25, "1899-12-29T06:00:00"},  // time is the fraction's magnitude
      {2.0 - 0.0000000001, "1900-01-01T00:00:00"},  // rounds into the next day
      {-657434.0, "0100-01-01T00:00:00"},
      {2958465.999988426, "9999-12-31T23:59:59"},
  };
  for (const auto& c : cases) {
    std::string s;
    ASSERT_TRUE(AppendDateTime(c.days, &s).ok()) << c.text;
    EXPECT_EQ(s, c.text);
  }
  for (double bad : {std::nan(""), 1e300, -1e300, std::numeric_limits<double>::infinity()}) {
    std::string s;
    EXPECT_FALSE(AppendDateTime(bad, &s).ok());
  }
}

TEST(ValueFormatTest, RealsRoundTripAndNonFinite) {
  struct {
    double v;
    const char* text;
  } doubles[] = {{444.555, "444.555"}, {0.1, "0.1"}, {-0.0, "-0"}, {1e300, "1e+300"},
                 {std::numeric_limits<double>::quiet_NaN(), "\"NaN\""},
                 {std::numeric_limits<double>::infinity(), "\"Infinity\""},
                 {-std::numeric_limits<double>::infinity(), "\"-Infinity\""}};
  for (const auto& c : doubles) {
    std::string s;
    AppendJsonDouble(c.v, &s);
    EXPECT_EQ(s, c.text);
  }
  std::string s;
  AppendJsonSingle(1.1f, &s);
  EXPECT_EQ(s, "1.1");  // the float's shortest form, not the double's
  s.clear();
  AppendJsonDouble(static_cast<double>(1.1f), &s);
  EXPECT_EQ(std::stod(s), static_cast<double>(1.1f));
}

TEST(ValueFormatTest, GuidBase64AndJsonStrings) {
  const uint8_t g[16] = {0xa0, 0x6c, 0x09, 0x8f, 0x16, 0xfc, 0x88, 0x42,
                         0x80, 0x1e, 0x11, 0x9f, 0x26, 0xc0, 0xb6, 0xfc};
  std::string s;
  AppendGuid(g, &s);
  EXPECT_EQ(s, "{8F096CA0-FC16-4288-801E-119F26C0B6FC}");
  struct {
    const char* in;
    const char* out;
  } b64[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}};
  for (const auto& c : b64) {
    s.clear();
    AppendBase64(reinterpret_cast<const uint8_t*>(c.in), std::strlen(c.in), &s);
    EXPECT_EQ(s, c.out);
  }
  s.clear();
  const char raw[] = "a\"b\\c\n\x01\0z";
  AppendJsonString(raw, sizeof raw - 1, &s);
  EXPECT_EQ(s, "\"a\\\"b\\\\c\\n\\u0001\\u0000z\"");
}

TEST(TextTest, Jet4UncompressedCompressedAndCodePage) {
  std::string s;
  const uint8_t ucs2[] = {'H', 0, 0xe9, 0, 0xac, 0x20, 0x3d, 0xd8, 0x00, 0xde};  // Hé€😀
  AppendJet4TextAsUtf8(ucs2, sizeof ucs2, &s);
  EXPECT_EQ(s, "H\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
  // Compressed: bytes, then a zero switches to UCS-2 (€), another back.
  s.clear();
  const uint8_t comp[] = {0xff, 0xfe, 'a', 0xe9, 0x00, 0xac, 0x20, 0x00, 'z'};
  AppendJet4TextAsUtf8(comp, sizeof comp, &s);
  EXPECT_EQ(s, "a\xc3\xa9\xe2\x82\xacz");
  s.clear();
  const uint8_t lone[] = {0x00, 0xd8, 'x', 0};  // unpaired surrogate
  AppendJet4TextAsUtf8(lone, sizeof lone, &s);
  EXPECT_EQ(s, "\xef\xbf\xbdx");
  s.clear();
  const uint8_t cp[] = {'a', 0x80, 0xe9, 0x9f};
  ASSERT_TRUE(AppendCodePageAsUtf8(1252, cp, sizeof cp, &s).ok());
  EXPECT_EQ(s, "a\xe2\x82\xac\xc3\xa9\xc5\xb8");
  s.clear();
  EXPECT_EQ(AppendCodePageAsUtf8(1251, cp, sizeof cp, &s).code(), Status::Code::kUnsupported);
  s.clear();
  EXPECT_TRUE(AppendCodePageAsUtf8(1251, cp, 1, &s).ok());  // ASCII is ASCII
}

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
