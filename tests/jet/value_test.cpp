// Value text forms (export) on hand-made fields.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "jet/base/coding.h"
#include "jet/read/value.h"

namespace jet {
namespace {

TEST(ValueFormatTest, Currency) {
  struct {
    int64_t units;
    const char* text;
  } cases[] = {{0, "0.0000"},
               {-123400, "-12.3400"},
               {35000, "3.5000"},
               {-1, "-0.0001"},
               {INT64_MAX, "922337203685477.5807"},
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
      // Before the epoch the whole days count back and the fraction's
      // magnitude is the time of that day (corpus values among them).
      {-1.25, "1899-12-29T06:00:00"},
      {-1.1, "1899-12-29T02:24:00"},
      {-94.43003472222222, "1899-09-27T10:19:15"},
      {-23.0, "1899-12-07T00:00:00"},
      {-0.5, "1899-12-30T12:00:00"},
      // Rounding into the next day moves forward in the calendar whatever
      // the sign: -1.9999999999 is the last instant of 1899-12-29.
      {2.0 - 0.0000000001, "1900-01-01T00:00:00"},
      {-2.0 + 0.0000000001, "1899-12-30T00:00:00"},
      {-657434.0, "0100-01-01T00:00:00"},
      {2958465.999988426, "9999-12-31T23:59:59"},
      {2958465.9999999995, "9999-12-31T23:59:59.999"},  // never year 10000
  };
  for (const auto& c : cases) {
    std::string s;
    ASSERT_TRUE(AppendDateTime(c.days, &s).ok()) << c.text;
    EXPECT_EQ(s, c.text);
  }
  for (double bad : {std::nan(""), 1e300, -1e300, std::numeric_limits<double>::infinity(),
                     -657435.0, 2958466.0}) {
    std::string s;
    EXPECT_FALSE(AppendDateTime(bad, &s).ok());
  }
}

TEST(ValueFormatTest, RealsRoundTripAndNonFinite) {
  struct {
    double v;
    const char* text;
  } doubles[] = {{444.555, "444.555"},
                 {0.1, "0.1"},
                 {-0.0, "-0"},
                 {1e300, "1e+300"},
                 {std::numeric_limits<double>::quiet_NaN(), "\"NaN\""},
                 {std::numeric_limits<double>::infinity(), "\"Infinity\""},
                 {-std::numeric_limits<double>::infinity(), "\"-Infinity\""}};
  for (const auto& c : doubles) {
    std::string s;
    AppendJsonDouble(c.v, &s);
    EXPECT_EQ(s, c.text);
  }
  // Shortest digits also where the number is written out whole beyond the
  // type's precision (to_chars alone gives the binary value's exact digits:
  // 309840992, the single shown at double precision; corpus values).
  struct {
    float v;
    const char* text;
  } singles[] = {{1.1f, "1.1"},  // the float's shortest form, not the double's
                 {309841000.0f, "309841000"},
                 {-8540982000.0f, "-8540982000"},
                 {-349809300.0f, "-349809300"},
                 {16777216.0f, "16777216"},
                 {1.5e10f, "1.5e+10"},
                 {0.000345134f, "0.000345134"},
                 {-0.0f, "-0"}};
  for (const auto& c : singles) {
    std::string s;
    AppendJsonSingle(c.v, &s);
    EXPECT_EQ(s, c.text);
    EXPECT_EQ(std::stof(s), c.v) << s;
  }
  for (const auto& [v, text] : {std::pair{1.2345678901234568e20, "123456789012345680000"},
                                std::pair{9007199254740993.0, "9007199254740992"}}) {
    std::string s;
    AppendJsonDouble(v, &s);
    EXPECT_EQ(s, text);
    EXPECT_EQ(std::stod(s), v) << s;
  }
  std::string s;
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

}  // namespace
}  // namespace jet
