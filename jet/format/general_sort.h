// The Jet 4 general sort order: how each UTF-16 code unit of a text value
// enters an index key (the layout of the key is in index_key.h). The codes
// are the platform's own, read off index entries it wrote for every
// character; the table is generated (scripts/gen_general_sort_table.py).
#pragma once

#include <cstdint>

namespace jet {

enum class GeneralSortKind : uint8_t {
  kPrimary,   // primary bytes only
  kAccented,  // primary bytes, and accent bytes for the accent part
  kIgnored,   // no primary bytes; its code goes to the ignored-characters part
  kNoTrace,   // leaves nothing in the key
  kUnplaced,  // a code whose placement in the key no stored key shows
  kUnlisted,  // no code (surrogates)
};

struct GeneralSortCode {
  GeneralSortKind kind = GeneralSortKind::kUnlisted;
  uint8_t primary_size = 0;  // 1 to 4
  uint8_t primary[4] = {};
  uint8_t accent_size = 0;  // kAccented: 1 or 2, one byte per position from the character's
  uint8_t accent[2] = {};
  uint8_t ignored = 0;  // kIgnored: its code
};

GeneralSortCode GeneralSortCodeOf(char16_t unit);

}  // namespace jet
