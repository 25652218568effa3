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
#include "jet/format/jet3_general_sort_table.inc"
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
