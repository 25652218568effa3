#include "jet/format/jet3_sort.h"

#include "jet/format/format.h"

namespace jet {

namespace {

struct Jet3Code {
  uint8_t size;  // 0: unknown
  uint8_t primary0;
  uint8_t primary1;
  uint8_t accent;
};

// ------------------------------------------------------------ general, 1252
//
// Read off V1997_testIndexCodesV1997.mdb, whose table Table14 keys 'a', each
// byte of code page 1252, 'a': per byte its primary bytes (one or two) and
// its 4-bit accent code (0: none). Bytes 00 and 1A are in no stored key.
// Capitals key as their small letters.
constexpr Jet3Code kGeneral1252[256] = {
    {},
    {1, 0x10, 0x00, 0},
    {1, 0x10, 0x00, 0},
    {1, 0x10, 0x00, 0},  // 00
    {1, 0x10, 0x00, 0},
    {1, 0x10, 0x00, 0},
    {1, 0x10, 0x00, 0},
    {1, 0x10, 0x00, 0},  // 04
    {1, 0x10, 0x00, 0},
    {1, 0x11, 0x00, 0},
    {1, 0x10, 0x00, 0},
    {1, 0x10, 0x00, 0},  // 08
    {1, 0x10, 0x00, 0},
    {1, 0x10, 0x00, 0},
    {1, 0x10, 0x00, 0},
    {1, 0x10, 0x00, 0},  // 0c
    {1, 0x10, 0x00, 0},
    {1, 0x10, 0x00, 0},
    {1, 0x10, 0x00, 0},
    {1, 0x10, 0x00, 0},  // 10
    {1, 0x10, 0x00, 0},
    {1, 0x10, 0x00, 0},
    {1, 0x10, 0x00, 0},
    {1, 0x10, 0x00, 0},  // 14
    {1, 0x10, 0x00, 0},
    {1, 0x10, 0x00, 0},
    {},
    {1, 0x10, 0x00, 0},  // 18
    {1, 0x10, 0x00, 0},
    {1, 0x10, 0x00, 0},
    {1, 0x10, 0x00, 0},
    {1, 0x10, 0x00, 0},  // 1c
    {1, 0x11, 0x00, 0},
    {1, 0x12, 0x00, 0},
    {1, 0x13, 0x00, 0},
    {1, 0x14, 0x00, 0},  // 20
    {1, 0x15, 0x00, 0},
    {1, 0x16, 0x00, 0},
    {1, 0x17, 0x00, 0},
    {1, 0x18, 0x00, 0},  // 24
    {1, 0x19, 0x00, 0},
    {1, 0x1a, 0x00, 0},
    {1, 0x1b, 0x00, 0},
    {1, 0x1c, 0x00, 0},  // 28
    {1, 0x1d, 0x00, 0},
    {1, 0x1e, 0x00, 0},
    {1, 0x1f, 0x00, 0},
    {1, 0x20, 0x00, 0},  // 2c
    {1, 0x56, 0x00, 0},
    {1, 0x57, 0x00, 0},
    {1, 0x58, 0x00, 0},
    {1, 0x59, 0x00, 0},  // 30
    {1, 0x5a, 0x00, 0},
    {1, 0x5b, 0x00, 0},
    {1, 0x5c, 0x00, 0},
    {1, 0x5d, 0x00, 0},  // 34
    {1, 0x5e, 0x00, 0},
    {1, 0x5f, 0x00, 0},
    {1, 0x21, 0x00, 0},
    {1, 0x22, 0x00, 0},  // 38
    {1, 0x23, 0x00, 0},
    {1, 0x24, 0x00, 0},
    {1, 0x25, 0x00, 0},
    {1, 0x26, 0x00, 0},  // 3c
    {1, 0x27, 0x00, 0},
    {1, 0x60, 0x00, 0},
    {1, 0x61, 0x00, 0},
    {1, 0x62, 0x00, 0},  // 40
    {1, 0x64, 0x00, 0},
    {1, 0x66, 0x00, 0},
    {1, 0x67, 0x00, 0},
    {1, 0x68, 0x00, 0},  // 44
    {1, 0x69, 0x00, 0},
    {1, 0x6a, 0x00, 0},
    {1, 0x6b, 0x00, 0},
    {1, 0x6c, 0x00, 0},  // 48
    {1, 0x6d, 0x00, 0},
    {1, 0x6f, 0x00, 0},
    {1, 0x70, 0x00, 0},
    {1, 0x72, 0x00, 0},  // 4c
    {1, 0x73, 0x00, 0},
    {1, 0x74, 0x00, 0},
    {1, 0x75, 0x00, 0},
    {1, 0x76, 0x00, 0},  // 50
    {1, 0x77, 0x00, 0},
    {1, 0x78, 0x00, 0},
    {1, 0x7a, 0x00, 0},
    {1, 0x7b, 0x00, 0},  // 54
    {1, 0x7c, 0x00, 0},
    {1, 0x7d, 0x00, 0},
    {1, 0x7e, 0x00, 0},
    {1, 0x28, 0x00, 0},  // 58
    {1, 0x29, 0x00, 0},
    {1, 0x2a, 0x00, 0},
    {1, 0x2b, 0x00, 0},
    {1, 0x2c, 0x00, 0},  // 5c
    {1, 0x2d, 0x00, 0},
    {1, 0x60, 0x00, 0},
    {1, 0x61, 0x00, 0},
    {1, 0x62, 0x00, 0},  // 60
    {1, 0x64, 0x00, 0},
    {1, 0x66, 0x00, 0},
    {1, 0x67, 0x00, 0},
    {1, 0x68, 0x00, 0},  // 64
    {1, 0x69, 0x00, 0},
    {1, 0x6a, 0x00, 0},
    {1, 0x6b, 0x00, 0},
    {1, 0x6c, 0x00, 0},  // 68
    {1, 0x6d, 0x00, 0},
    {1, 0x6f, 0x00, 0},
    {1, 0x70, 0x00, 0},
    {1, 0x72, 0x00, 0},  // 6c
    {1, 0x73, 0x00, 0},
    {1, 0x74, 0x00, 0},
    {1, 0x75, 0x00, 0},
    {1, 0x76, 0x00, 0},  // 70
    {1, 0x77, 0x00, 0},
    {1, 0x78, 0x00, 0},
    {1, 0x7a, 0x00, 0},
    {1, 0x7b, 0x00, 0},  // 74
    {1, 0x7c, 0x00, 0},
    {1, 0x7d, 0x00, 0},
    {1, 0x7e, 0x00, 0},
    {1, 0x2e, 0x00, 0},  // 78
    {1, 0x2f, 0x00, 0},
    {1, 0x30, 0x00, 0},
    {1, 0x31, 0x00, 0},
    {1, 0x10, 0x00, 0},  // 7c
    {1, 0x10, 0x00, 0},
    {1, 0x10, 0x00, 0},
    {1, 0x18, 0x00, 0},
    {1, 0x32, 0x00, 0},  // 80
    {1, 0x13, 0x00, 0},
    {1, 0x33, 0x00, 0},
    {1, 0x34, 0x00, 0},
    {1, 0x35, 0x00, 0},  // 84
    {1, 0x36, 0x00, 0},
    {1, 0x37, 0x00, 0},
    {1, 0x76, 0x00, 10},
    {1, 0x18, 0x00, 0},  // 88
    {2, 0x72, 0x66, 0},
    {1, 0x10, 0x00, 0},
    {1, 0x10, 0x00, 0},
    {1, 0x10, 0x00, 0},  // 8c
    {1, 0x10, 0x00, 0},
    {1, 0x18, 0x00, 0},
    {1, 0x18, 0x00, 0},
    {1, 0x13, 0x00, 0},  // 90
    {1, 0x13, 0x00, 0},
    {1, 0x38, 0x00, 0},
    {1, 0x1e, 0x00, 0},
    {1, 0x1e, 0x00, 0},  // 94
    {1, 0x39, 0x00, 0},
    {1, 0x3a, 0x00, 0},
    {1, 0x76, 0x00, 10},
    {1, 0x18, 0x00, 0},  // 98
    {2, 0x72, 0x66, 0},
    {1, 0x10, 0x00, 0},
    {1, 0x10, 0x00, 0},
    {1, 0x7d, 0x00, 6},  // 9c
    {1, 0x11, 0x00, 0},
    {1, 0x3b, 0x00, 0},
    {1, 0x3c, 0x00, 0},
    {1, 0x3d, 0x00, 0},  // a0
    {1, 0x3e, 0x00, 0},
    {1, 0x3f, 0x00, 0},
    {1, 0x40, 0x00, 0},
    {1, 0x41, 0x00, 0},  // a4
    {1, 0x42, 0x00, 0},
    {1, 0x43, 0x00, 0},
    {1, 0x44, 0x00, 0},
    {1, 0x13, 0x00, 0},  // a8
    {1, 0x45, 0x00, 0},
    {1, 0x1e, 0x00, 0},
    {1, 0x46, 0x00, 0},
    {1, 0x47, 0x00, 0},  // ac
    {1, 0x48, 0x00, 0},
    {1, 0x49, 0x00, 0},
    {1, 0x58, 0x00, 0},
    {1, 0x59, 0x00, 0},  // b0
    {1, 0x4a, 0x00, 0},
    {1, 0x4b, 0x00, 0},
    {1, 0x4c, 0x00, 0},
    {1, 0x4d, 0x00, 0},  // b4
    {1, 0x4e, 0x00, 0},
    {1, 0x57, 0x00, 0},
    {1, 0x4f, 0x00, 0},
    {1, 0x13, 0x00, 0},  // b8
    {1, 0x50, 0x00, 0},
    {1, 0x51, 0x00, 0},
    {1, 0x52, 0x00, 0},
    {1, 0x53, 0x00, 0},  // bc
    {1, 0x60, 0x00, 3},
    {1, 0x60, 0x00, 4},
    {1, 0x60, 0x00, 5},
    {1, 0x60, 0x00, 7},  // c0
    {1, 0x60, 0x00, 6},
    {1, 0x60, 0x00, 8},
    {2, 0x60, 0x66, 0},
    {1, 0x62, 0x00, 9},  // c4
    {1, 0x66, 0x00, 3},
    {1, 0x66, 0x00, 4},
    {1, 0x66, 0x00, 5},
    {1, 0x66, 0x00, 6},  // c8
    {1, 0x6a, 0x00, 3},
    {1, 0x6a, 0x00, 4},
    {1, 0x6a, 0x00, 5},
    {1, 0x6a, 0x00, 6},  // cc
    {1, 0x65, 0x00, 0},
    {1, 0x70, 0x00, 7},
    {1, 0x72, 0x00, 3},
    {1, 0x72, 0x00, 4},  // d0
    {1, 0x72, 0x00, 5},
    {1, 0x72, 0x00, 7},
    {1, 0x72, 0x00, 6},
    {1, 0x54, 0x00, 0},  // d4
    {1, 0x81, 0x00, 0},
    {1, 0x78, 0x00, 3},
    {1, 0x78, 0x00, 4},
    {1, 0x78, 0x00, 5},  // d8
    {1, 0x78, 0x00, 6},
    {1, 0x7d, 0x00, 4},
    {1, 0x7f, 0x00, 0},
    {2, 0x76, 0x76, 0},  // dc
    {1, 0x60, 0x00, 3},
    {1, 0x60, 0x00, 4},
    {1, 0x60, 0x00, 5},
    {1, 0x60, 0x00, 7},  // e0
    {1, 0x60, 0x00, 6},
    {1, 0x60, 0x00, 8},
    {2, 0x60, 0x66, 0},
    {1, 0x62, 0x00, 9},  // e4
    {1, 0x66, 0x00, 3},
    {1, 0x66, 0x00, 4},
    {1, 0x66, 0x00, 5},
    {1, 0x66, 0x00, 6},  // e8
    {1, 0x6a, 0x00, 3},
    {1, 0x6a, 0x00, 4},
    {1, 0x6a, 0x00, 5},
    {1, 0x6a, 0x00, 6},  // ec
    {1, 0x65, 0x00, 0},
    {1, 0x70, 0x00, 7},
    {1, 0x72, 0x00, 3},
    {1, 0x72, 0x00, 4},  // f0
    {1, 0x72, 0x00, 5},
    {1, 0x72, 0x00, 7},
    {1, 0x72, 0x00, 6},
    {1, 0x55, 0x00, 0},  // f4
    {1, 0x81, 0x00, 0},
    {1, 0x78, 0x00, 3},
    {1, 0x78, 0x00, 4},
    {1, 0x78, 0x00, 5},  // f8
    {1, 0x78, 0x00, 6},
    {1, 0x7d, 0x00, 4},
    {1, 0x7f, 0x00, 0},
    {1, 0x7d, 0x00, 6},  // fc
};

// Accent positions. A letter takes one when the sort order gives its
// primary byte to some accented letter too (a, c, e, i, n, o, s, u, y, z
// in code page 1252), and none when no accent can fall on it: b, d, f, m,
// p, r, t, v, as punctuation, spaces and symbols ('-', the no-break space,
// 'ƒ'). The corpus shows a before accented letters; the Portuguese names of
// the field's databases show the rest ("Temporário" keys its á at position
// 2: e and o before it take one, T, m, p and r none). A letter keyed as two
// (æ œ ß) takes the positions of both. Digits stand before no accented
// letter in any stored key: how many they take is unknown.
constexpr uint8_t kFirstLetter = 0x60;
constexpr uint8_t kFirstDigit = 0x56;

Jet3SortTable General1252() {
  std::array<bool, 256> accented_primary{};
  for (const Jet3Code& c : kGeneral1252)
    if (c.size == 1 && c.accent != 0) accented_primary[c.primary0] = true;
  auto positions_of = [&](uint8_t primary) -> uint8_t {
    return primary >= kFirstLetter && accented_primary[primary] ? 1 : 0;
  };
  Jet3SortTable t;
  for (size_t b = 0; b < 256; ++b) {
    const Jet3Code& c = kGeneral1252[b];
    if (c.size == 0) continue;
    TextCharCode code;
    code.primary_size = c.size;
    code.primary[0] = c.primary0;
    code.primary[1] = c.primary1;
    code.accent = c.accent;
    if (c.size == 2) {
      code.positions = static_cast<uint8_t>(positions_of(c.primary0) + positions_of(c.primary1));
    } else if (c.primary0 >= kFirstLetter) {
      code.positions = positions_of(c.primary0);
    } else if (c.primary0 >= kFirstDigit) {
      code.positions = 1;
      code.positions_confirmed = false;
    } else {
      code.positions = 0;
    }
    t[b] = code;
  }
  return t;
}

// ------------------------------------------------------------ Hebrew, 1255
//
// Sort order 1037 over code page 1255, read off the entries of the field's
// Hebrew database (publish_cp1255_jet3.mdb): the bytes its keyed text
// holds, and no other. Punctuation and spaces key as in the general order;
// Latin letters (capitals as their small letters) and the Hebrew letters run
// in their own ranges. No accented letter follows any of them, so how many
// accent positions they take is unknown. The point tsere (C5) keys no
// primary byte and its accent code at the position it stands on; it is
// shown only at the start of a value.
constexpr uint8_t kHebrewLatinFirst = 0x78;   // 'a'
constexpr uint8_t kHebrewLetterFirst = 0x92;  // alef, byte E0
constexpr uint8_t kHebrewLetters[] = {0xe1, 0xe3, 0xe4, 0xe5, 0xe7, 0xe8,
                                      0xe9, 0xea, 0xed, 0xf3, 0xf6, 0xf8};
constexpr struct {
  uint8_t byte, primary;
} kHebrewOthers[] = {{0x20, 0x11}, {0x26, 0x17}, {0x27, 0x18}, {0x2d, 0x1e}, {0x2e, 0x1f},
                     {0x2f, 0x20}, {0x32, 0x70}, {0xd3, 0x10}, {0xfc, 0x10}};
constexpr uint8_t kTsere = 0xc5;
constexpr uint8_t kTsereAccent = 3;

TextCharCode Primary(uint8_t primary, uint8_t positions, bool confirmed) {
  TextCharCode c;
  c.primary_size = 1;
  c.primary[0] = primary;
  c.positions = positions;
  c.positions_confirmed = confirmed;
  return c;
}

Jet3SortTable Hebrew1255() {
  Jet3SortTable t;
  for (const auto& o : kHebrewOthers) {
    const bool punctuation = o.primary < kFirstDigit;
    t[o.byte] = Primary(o.primary, punctuation ? 0 : 1, punctuation);
  }
  for (uint8_t i = 0; i < 26; ++i) {
    t['a' + i] = Primary(static_cast<uint8_t>(kHebrewLatinFirst + i), 1, false);
    t['A' + i] = t['a' + i];
  }
  for (uint8_t b : kHebrewLetters)
    t[b] = Primary(static_cast<uint8_t>(kHebrewLetterFirst + (b - 0xe0)), 1, false);
  TextCharCode tsere;
  tsere.accent = kTsereAccent;
  tsere.positions = 0;
  t[kTsere] = tsere;
  return t;
}

}  // namespace

const Jet3SortTable* Jet3SortTableFor(uint16_t sort_order, uint16_t code_page) {
  static const Jet3SortTable general = General1252();
  static const Jet3SortTable hebrew = Hebrew1255();
  if (sort_order == kGeneralSortOrder && (code_page == 1252 || code_page == 0)) return &general;
  if (sort_order == kHebrewSortOrder && code_page == 1255) return &hebrew;
  return nullptr;
}

}  // namespace jet
