// The text codecs: UTF-8 checked both ways, Jet 4 stored text (compressed
// or not) written and read back, the Windows code pages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jet/base/text.h"
#include "jet/format/row.h"
#include "jet/read/value.h"

namespace jet {
namespace {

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
      {1250, {'Z', 0x9f, 'r'}, "Z\xc5\xbar"},    // ź
      {1251, {0xc6, 0xe8}, "\xd0\x96\xd0\xb8"},  // Жи
      {1253, {0xe1, 0xe2}, "\xce\xb1\xce\xb2"},  // αβ
      {1255,
       {0xe0, 0xfc, 'a'},
       "\xd7\x90\xef\xbf\xbd"
       "a"},                                                        // alef, undefined, a
      {874, {0xa1}, "\xe0\xb8\x81"},                                // ko kai
      {932, {0x82, 0xa0, 'x', 0xb1}, "\xe3\x81\x82x\xef\xbd\xb1"},  // あ x half-width a
      {936, {0xc4, 0xe3}, "\xe4\xbd\xa0"},                          // 你
      {949, {0xb0, 0xa1}, "\xea\xb0\x80"},                          // 가
      {950, {0xa4, 0x40, 0xa4}, "\xe4\xb8\x80\xef\xbf\xbd"},        // 一, a lone lead byte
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

}  // namespace
}  // namespace jet
