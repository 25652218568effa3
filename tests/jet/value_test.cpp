// Value text forms (export) and the text codecs, on hand-made fields and
// on a memo the builder writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "jet/base/coding.h"
#include "jet/base/env.h"
#include "jet/base/text.h"
#include "jet/builder/builder.h"
#include "jet/compact/compact.h"
#include "jet/compact/verify_copy.h"
#include "jet/format/row.h"
#include "jet/read/database.h"
#include "jet/read/table_reader.h"
#include "jet/read/value.h"
#include "tests/test_files.h"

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

// Long runs are scanned a word at a time: one character that needs work,
// at every place in and across those words, is still found.
TEST(TextTest, OneSpecialCharacterAnywhereInALongRun) {
  const size_t n = 21;
  struct {
    char c;
    std::string json;  // its form inside a JSON string
  } json_cases[] = {{'"', "\\\""}, {'\\', "\\\\"}, {'\n', "\\n"}, {'\x1f', "\\u001f"},
                    {'\x7f', "\x7f"}, {'\xc3', "\xc3"}, {' ', " "}};
  struct {
    char16_t unit;
    std::string utf8;
  } text_cases[] = {{0xe9, "\xc3\xa9"}, {0x80, "\xc2\x80"}, {0x100, "\xc4\x80"},
                    {0x20ac, "\xe2\x82\xac"}, {u'~', "~"}};
  for (size_t at = 0; at < n; ++at) {
    const std::string before(at, 'a'), after(n - at - 1, 'b');
    for (const auto& c : json_cases) {
      const std::string raw = before + c.c + after;
      std::string s;
      AppendJsonString(raw.data(), raw.size(), &s);
      EXPECT_EQ(s, "\"" + before + c.json + after + "\"") << at;
    }
    for (const auto& c : text_cases) {
      std::vector<uint8_t> ucs2;
      for (size_t k = 0; k < n; ++k) {
        const char16_t u = k < at ? u'a' : k == at ? c.unit : u'b';
        ucs2.push_back(static_cast<uint8_t>(u));
        ucs2.push_back(static_cast<uint8_t>(u >> 8));
      }
      std::string s;
      ASSERT_TRUE(AppendJet4TextAsUtf8(ucs2.data(), ucs2.size(), &s).ok());
      EXPECT_EQ(s, before + c.utf8 + after) << at;
      if (c.unit > 0xff) continue;
      // Compressed: the same characters as one-byte units.
      std::vector<uint8_t> compressed = {0xff, 0xfe};
      for (size_t k = 0; k < ucs2.size(); k += 2) compressed.push_back(ucs2[k]);
      s.clear();
      ASSERT_TRUE(AppendJet4TextAsUtf8(compressed.data(), compressed.size(), &s).ok());
      EXPECT_EQ(s, before + c.utf8 + after) << at;
    }
  }
}

// Text given to us is well-formed or refused, with the offset of the fault.
TEST(TextTest, UnicodeIsCheckedBothWays) {
  // One of each length, and the edges of Unicode's table of well-formed
  // sequences: U+D7FF, U+E000, U+10FFFF.
  const std::string good =
      "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xed\x9f\xbf\xee\x80\x80\xf4\x8f\xbf\xbf";
  std::u16string u16;
  std::u32string u32;
  std::string back;
  ASSERT_TRUE(Utf8ToUtf16(good, &u16).ok());
  EXPECT_EQ(u16, u"a\u00e9\u20ac\U0001F600\uD7FF\uE000\U0010FFFF");
  ASSERT_TRUE(Utf16ToUtf8(u16, &back).ok());
  EXPECT_EQ(back, good);
  ASSERT_TRUE(Utf8ToUtf32(good, &u32).ok());
  EXPECT_EQ(u32, U"a\u00e9\u20ac\U0001F600\uD7FF\uE000\U0010FFFF");
  ASSERT_TRUE(Utf32ToUtf8(u32, &back).ok());
  EXPECT_EQ(back, good);

  struct {
    std::string bytes;
    size_t at;
  } bad[] = {
      {"\x80", 0},              // continuation byte without a lead
      {"a\xc0\x80", 1},         // overlong NUL
      {"\xc1\xbf", 0},          // overlong
      {"\xe0\x80\xaf", 0},      // overlong
      {"\xf0\x8f\xbf\xbf", 0},  // overlong
      {"ab\xed\xa0\x80", 2},    // surrogate
      {"\xf4\x90\x80\x80", 0},  // beyond U+10FFFF
      {"\xf5\x80\x80\x80", 0},  // no such lead byte
      {"\xff", 0},
      {"ab\xe2\x82", 2},    // cut short
      {"\xe2\x28\xa1", 0},  // continuation missing
      {"\xc3\xa9\xc3", 2},
  };
  for (const auto& c : bad) {
    Status s = Utf8ToUtf16(c.bytes, &u16);
    EXPECT_EQ(s.code(), Status::Code::kCorrupt) << c.at;
    EXPECT_NE(s.message().find("byte " + std::to_string(c.at)), std::string::npos) << s.message();
    EXPECT_EQ(Utf8ToUtf32(c.bytes, &u32).code(), Status::Code::kCorrupt);
  }
  for (std::u16string unpaired :
       {std::u16string(u"a") + char16_t(0xD800), std::u16string(1, char16_t(0xDC00)),
        std::u16string{char16_t(0xD800), u'b', char16_t(0xDC00)}})
    EXPECT_EQ(Utf16ToUtf8(unpaired, &back).code(), Status::Code::kCorrupt);
  for (char32_t no_character : {char32_t(0xD800), char32_t(0x110000)})
    EXPECT_EQ(Utf32ToUtf8(std::u32string(1, no_character), &back).code(), Status::Code::kCorrupt);
}

// Jet 4 text as stored.
TEST(TextTest, Jet4StoredText) {
  const std::string alpha = "\xce\xb1", beta = "\xce\xb2";
  struct {
    std::vector<uint8_t> bytes;
    std::string utf8;
    bool lone_byte = false;
  } cases[] = {
      {{'H', 0, 0xe9, 0, 0xac, 0x20, 0x3d, 0xd8, 0x00, 0xde},
       "H\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
      // An unpaired surrogate has no UTF-8 form: U+FFFD, the rest readable.
      {{0x00, 0xd8, 'x', 0}, "\xef\xbf\xbdx"},
      // Compressed: a one-byte run, a zero, a two-byte run (U+20AC), a zero,
      // one-byte again.
      {{0xff, 0xfe, 'a', 0xe9, 0x00, 0xac, 0x20, 0x00, 'z'}, "a\xc3\xa9\xe2\x82\xacz"},
      // In a two-byte run a zero is a switch only at the start of a unit:
      // the high byte of '<' and ' ' is none.
      {{0xff, 0xfe, 'x', 0x00, 0xb1, 0x03, '<', 0x00, ' ', 0x00, 0xb2, 0x03, 0x00, 'y'},
       "x" + alpha + "< " + beta + "y"},
      {{0xff, 0xfe, 0x00, '<', 0, '?', 0, 'x', 0, 'm', 0, 'l', 0, '-', 0, 's', 0}, "<?xml-s"},
      {{0xff, 0xfe}, ""},
      {{0xff, 0xfe, 'a', 0x00}, "a"},  // a switch with nothing after it
      // A two-byte run one byte short: the value ends before that byte.
      {{0xff, 0xfe, 'a', 0x00, 0xb1, 0x03, 0xb2}, "a" + alpha, true},
      {{0xff, 0xfe, 0x00, '<', 0, '?'}, "<", true},
      {{0xff, 0xfe, 0x00, 0x41}, "", true},
  };
  for (const auto& c : cases) {
    std::string s;
    ASSERT_TRUE(AppendJet4TextAsUtf8(c.bytes.data(), c.bytes.size(), &s).ok()) << c.utf8;
    EXPECT_EQ(s, c.utf8);
    EXPECT_EQ(Jet4TextEndsInLoneByte(c.bytes.data(), c.bytes.size()), c.lone_byte) << c.utf8;
  }
  // UCS-2 of odd length has no such reading.
  const uint8_t odd[] = {'a', 0, 'b'};
  std::string s;
  EXPECT_EQ(AppendJet4TextAsUtf8(odd, sizeof odd, &s).code(), Status::Code::kCorrupt);
  EXPECT_FALSE(Jet4TextEndsInLoneByte(odd, sizeof odd));
}

// The builder's side: the form chosen, and every form reads back.
TEST(TextTest, Jet4TextEncodesAndReadsBack) {
  struct {
    std::u16string text;
    bool compress;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {u"ab\u00e9", true, {0xff, 0xfe, 'a', 'b', 0xe9}},
      {u"ab", false, {'a', 0, 'b', 0}},
      {u"", true, {}},
      // Short runs of one-byte characters stay in the two-byte run; longer
      // ones (or two that end the text) are switched out.
      {u"\u03b1< \u03b2", true, {0xff, 0xfe, 0, 0xb1, 0x03, '<', 0, ' ', 0, 0xb2, 0x03}},
      {u"\u03b1abc\u03b2", true, {0xff, 0xfe, 0, 0xb1, 0x03, 0, 'a', 'b', 'c', 0, 0xb2, 0x03}},
      {u"\u03b1ab", true, {0xff, 0xfe, 0, 0xb1, 0x03, 0, 'a', 'b'}},
      // A unit whose low byte is zero would read as a switch: no
      // compressed form then, nor for U+0000.
      {u"\u0100a", true, {0x00, 0x01, 'a', 0}},
      {std::u16string(u"a\0b", 3), true, {'a', 0, 0, 0, 'b', 0}},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes;
    EncodeJet4Text(c.text, c.compress, &bytes);
    EXPECT_EQ(bytes, c.bytes);
  }
  // Any mix reads back as it was written.
  const char16_t alphabet[] = {u'a',   u'<',  u' ',   0xe9,   0xff,  0x3b1,
                               0x20ac, 0x100, 0xd83d, 0xde00, 0x4e2d};
  uint64_t x = 88172645463325252ull;
  const auto next = [&x] {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    return x;
  };
  for (int round = 0; round < 2000; ++round) {
    std::u16string text;
    for (uint64_t n = next() % 24; n-- > 0;) {
      const char16_t u = alphabet[next() % 11];
      if (u == 0xd83d || u == 0xde00) {
        text += u"\U0001F600";  // surrogates come in pairs
      } else {
        text.push_back(u);
      }
    }
    std::string want, got;
    ASSERT_TRUE(Utf16ToUtf8(text, &want).ok());
    std::vector<uint8_t> bytes;
    EncodeJet4Text(text, round % 2 == 0, &bytes);
    ASSERT_TRUE(AppendJet4TextAsUtf8(bytes.data(), bytes.size(), &got).ok());
    ASSERT_EQ(got, want) << round;
  }
}

TEST(TextTest, Windows1252) {
  // Every byte has a character of its own and converts back to itself.
  for (int b = 0; b < 256; ++b) {
    uint8_t back = 0;
    ASSERT_TRUE(UnicodeToWindows1252(Windows1252ToUnicode(static_cast<uint8_t>(b)), &back)) << b;
    EXPECT_EQ(back, b);
  }
  EXPECT_EQ(Windows1252ToUnicode(0x80), u'\u20ac');
  EXPECT_EQ(Windows1252ToUnicode(0x81), u'\u0081');  // undefined in the code page
  EXPECT_EQ(Windows1252ToUnicode(0x9f), u'\u0178');
  uint8_t b;
  EXPECT_FALSE(UnicodeToWindows1252(0x80, &b));  // 0x80 is the euro sign's
  EXPECT_FALSE(UnicodeToWindows1252(0x3b1, &b));

  std::string s;
  const uint8_t cp[] = {'a', 0x80, 0xe9, 0x9f, 0x8d};
  ASSERT_TRUE(AppendCodePageAsUtf8(1252, cp, sizeof cp, &s).ok());
  EXPECT_EQ(s, "a\xe2\x82\xac\xc3\xa9\xc5\xb8\xc2\x8d");
  s.clear();
  ASSERT_TRUE(AppendCodePageAsUtf8(28591, cp, sizeof cp, &s).ok());
  EXPECT_EQ(s, "a\xc2\x80\xc3\xa9\xc2\x9f\xc2\x8d");
  s.clear();
  EXPECT_EQ(AppendCodePageAsUtf8(437, cp, sizeof cp, &s).code(), Status::Code::kUnsupported);
}

// Every Windows code page a header can name reads, single- and double-byte;
// a byte a code page leaves undefined reads as U+FFFD, and characters are
// written back as the same bytes.
TEST(TextTest, WindowsCodePages) {
  struct Case {
    uint16_t code_page;
    std::vector<uint8_t> bytes;
    const char* utf8;
  };
  const Case cases[] = {
      {1250, {'Z', 0x9f, 'r'}, "Z\xc5\xbar"},               // ź
      {1251, {0xc6, 0xe8}, "\xd0\x96\xd0\xb8"},             // Жи
      {1253, {0xe1, 0xe2}, "\xce\xb1\xce\xb2"},             // αβ
      {1255, {0xe0, 0xfc, 'a'}, "\xd7\x90\xef\xbf\xbd" "a"},  // alef, undefined, a
      {874, {0xa1}, "\xe0\xb8\x81"},                        // ko kai
      {932, {0x82, 0xa0, 'x', 0xb1}, "\xe3\x81\x82x\xef\xbd\xb1"},  // あ x half-width a
      {936, {0xc4, 0xe3}, "\xe4\xbd\xa0"},                  // 你
      {949, {0xb0, 0xa1}, "\xea\xb0\x80"},                  // 가
      {950, {0xa4, 0x40, 0xa4}, "\xe4\xb8\x80\xef\xbf\xbd"},  // 一, a lone lead byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code_page);
    EXPECT_TRUE(CodePageSupported(c.code_page));
    std::string s;
    ASSERT_TRUE(AppendCodePageAsUtf8(c.code_page, c.bytes.data(), c.bytes.size(), &s).ok());
    EXPECT_EQ(s, c.utf8);
    std::u32string chars;
    ASSERT_TRUE(Utf8ToUtf32(s, &chars).ok());
    std::vector<uint8_t> back;
    for (char32_t ch : chars)
      if (ch != 0xfffd) {
        EXPECT_TRUE(EncodeCodePageChar(c.code_page, ch, &back));
      }
    if (s.find("\xef\xbf\xbd") == std::string::npos) {
      EXPECT_EQ(back, c.bytes);
    }
  }
  std::vector<uint8_t> none;
  EXPECT_FALSE(EncodeCodePageChar(1255, U'\u0416', &none));
}

// Memos the builder writes compressed with two-byte runs: XML with Greek
// prose, whose spaces, commas and "</" between Greek letters stay in
// two-byte runs, over several long-value pages. Export, compaction and the
// check of another engine's copy all read it back as written.
TEST(TextTest, BuilderWrittenXmlMemoReadsBack) {
  namespace fs = std::filesystem;
  const test_files::ScratchDir scratch("text");
  const fs::path& dir = scratch.path();

  std::string xml = "<?xml-stylesheet href=\"style.xsl\" type=\"text/xsl\"?>\n<doc>\n";
  for (int i = 0; i < 300; ++i)
    xml += "<p n=\"" + std::to_string(i) +
           "\">\xce\x9a\xce\xb1\xce\xbb\xce\xb7\xce\xbc\xce\xad\xcf\x81\xce\xb1 "
           "\xce\xba\xcf\x8c\xcf\x83\xce\xbc\xce\xb5, "
           "\xce\xb1\xcf\x85\xcf\x84\xcf\x8c \xce\xb5\xce\xaf\xce\xbd\xce\xb1\xce\xb9 "
           "\xce\xad\xce\xbd\xce\xb1 "
           "\xce\xba\xce\xb5\xce\xaf\xce\xbc\xce\xb5\xce\xbd\xce\xbf.</p>\n";
  xml += "</doc>\n";
  std::u16string units;
  ASSERT_TRUE(Utf8ToUtf16(xml, &units).ok());
  std::vector<uint8_t> stored;
  EncodeJet4Text(units, true, &stored);
  ASSERT_EQ(stored[0], 0xff);
  ASSERT_GT(stored.size(), 3 * 4096u);  // several long-value pages
  const uint8_t greek_space_greek[] = {0xb1, 0x03, ' ',
                                       0x00, 0xba, 0x03};  // "α κ" in a two-byte run
  ASSERT_NE(std::search(stored.begin(), stored.end(), std::begin(greek_space_greek),
                        std::end(greek_space_greek)),
            stored.end());

  Recipe recipe;
  RecipeTable table;
  table.name = "Docs";
  table.rows = 3;
  RecipeColumn id, body;
  id.name = "Id";
  id.type = ColumnType::kLong;
  id.autonumber = true;
  body.name = "Body";
  body.type = ColumnType::kMemo;
  body.values = {xml, "short \xce\xb1, \xce\xb2"};
  table.columns = {id, body};
  recipe.tables = {table};
  const fs::path db_path = dir / "xml.mdb", copy_path = dir / "xml-compacted.mdb";
  ASSERT_TRUE(BuildDatabase(DefaultEnv(), db_path, JetVersion::kJet4, recipe).ok());
  ASSERT_TRUE(CompactDatabase(DefaultEnv(), db_path, copy_path).ok());
  EXPECT_TRUE(VerifyCopy(DefaultEnv(), db_path, copy_path).ok());

  for (const fs::path& path : {db_path, copy_path}) {
    std::unique_ptr<Database> db;
    ASSERT_TRUE(Database::Open(DefaultEnv(), path, &db).ok());
    const CatalogEntry* entry = db->catalog().FindTable("Docs");
    ASSERT_NE(entry, nullptr);
    TableDef def;
    ASSERT_TRUE(db->ReadTable(*entry, &def).ok());
    const ColumnDef* column = nullptr;
    for (const ColumnDef& c : def.columns)
      if (c.name == "Body") column = &c;
    ASSERT_NE(column, nullptr);
    TableReader reader(db->pager(), &def, ForeignPage::kSkip);
    ValueDecoder decoder(db->pager(), db->header().code_page);
    std::vector<std::string> bodies;
    for (;;) {
      bool has_row = false;
      ASSERT_TRUE(reader.Next(&has_row).ok());
      if (!has_row) break;
      Field field;
      Value value;
      ASSERT_TRUE(reader.row().GetField(*column, &field).ok());
      ASSERT_TRUE(decoder.Decode(*column, field, &value).ok());
      bodies.push_back(value.bytes);
    }
    EXPECT_EQ(bodies, (std::vector<std::string>{xml, body.values[1], xml})) << path;
  }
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
