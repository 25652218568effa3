// Index keys: the bytes an index entry sorts by, computed from a row's
// values the way the platform computes them. One encoder for every writer of
// index entries (the builder, the rebuilding of damaged indexes).
//
// Each column's part of a key opens with a flag byte: 0x7f (ascending) or
// 0x80 (descending) before a value, 0x00 / 0xff for null. Descending columns
// invert the value's bytes (GUIDs keep their middle marker). Values:
//   boolean   true 0x00, false 0xff; never null
//   byte      the byte
//   integer, long, currency   big-endian, sign bit flipped
//   single, double, date/time big-endian; sign bit flipped when positive,
//             every bit inverted when negative
//   binary    8-byte segments, zero-padded, each followed by 0x09 when more
//             follow, else by the count of bytes it holds (stored keys show
//             one segment, ascending: longer or descending values are refused)
//   GUID      the first 8 bytes in text order (the three leading groups
//             big-endian), 0x09, the last 8, 0x08
//   text      the general sort order, see below
//
// Text, Jet 4 (UCS-2; ascending only, as no stored key shows a descending
// one): trailing spaces are dropped; every character gives its primary
// bytes (letters case-folded, accents dropped), then 0x01, then
// one byte per character position up to the last accented one (0x02 for
// none, else the accent's code), then, when the text holds characters the
// sort ignores (apostrophe, hyphen), 0x01 0x01 0x01 and per such character
// its position (0x8000 | 7 + 4 * position, big-endian), 0x06 and its code;
// last 0x00. The codes of every character are the general sort order's
// (general_sort.h); a character of one primary byte takes one position, ß
// ("ss") two; for other characters of several primary bytes no stored key
// shows how many, so no accented or ignored character may follow them.
// Text, Jet 3 (bytes of the code page): trailing spaces are dropped; every
// byte gives its primary bytes, then a stream of 4-bit codes: 0, one code
// per accent position up to the last accented one (2 for none, else the
// accent's code), 0, padded with 0 to a whole byte. Only letters an accent
// can fall on in the sort order take a position (jet3_sort.cpp).
//
// Sort orders: the general one (both formats); Jet 3's Hebrew order over
// code page 1255 (jet3_sort.cpp); Jet 4's Spanish (modern) order, the
// general one's keys for every character but n with a tilde, which no
// stored key shows. Any other is refused.
// An encoding is used only where keys the platform stored confirm it: the
// Jet 3 character table (index_key.cpp) comes from the entries of the
// corpus's indexes, the Jet 4 one is the platform's own (general_sort.h),
// and the corpus test compares every stored key with the key computed from
// its row. What no stored key confirms is kUnsupported, naming the type or
// the character. Codes come from these tables alone, never from the entries
// of the database at hand: an entry whose row was damaged can reproduce a
// wrong code exactly.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "jet/base/status.h"
#include "jet/format/format.h"
#include "jet/format/header.h"
#include "jet/format/row.h"
#include "jet/format/table_def.h"

namespace jet {

// The code page of Jet 3 text the Jet 3 tables are for.
inline constexpr uint16_t kKeyCodePage = 1252;

// What the encoder needs to know of one column of an index.
struct KeyColumn {
  ColumnType type = ColumnType::kLong;
  bool ascending = true;
  uint16_t sort_order = kGeneralSortOrder;  // text
  uint16_t code_page = kKeyCodePage;        // Jet 3 text: the code page of its bytes
};

// The key column of `col`, the database's sort order and code page standing
// in where the column names none.
KeyColumn KeyColumnFor(const ColumnDef& col, bool ascending, const Header& header);

// How one character is keyed in the general sort order.
struct TextCharCode {
  uint8_t primary_size = 0;  // primary bytes (0: a character the sort ignores)
  uint8_t primary[4] = {};
  uint8_t accent = 0;               // Jet 4: accent byte; Jet 3: 4-bit accent code; 0: none
  uint8_t second_accent = 0;        // Jet 4: accent byte of the position after it (a letter
                                    // keyed as two, as 'ǣ'); 0: none
  uint8_t ignored = 0;              // Jet 4, primary_size 0: the code in the ignored part
                                    // (0 too: the character leaves no trace)
  uint8_t positions = 1;            // accent positions it takes
  bool positions_confirmed = true;  // false: only its own code is known, not how many
                                    // positions it takes, so no accent may follow it
  bool operator==(const TextCharCode&) const = default;
};

// Where an encoder finds the code of a character. The encoder's own tables
// (IndexKeyEncoder::BuiltInCode) unless another table is given: tests stand
// one in to show that stored keys read back the tables' codes.
class CharCodeLookup {
 public:
  virtual ~CharCodeLookup() = default;
  // The code of `ch` (Jet 4: a UTF-16 unit; Jet 3: a code-page byte), if known.
  virtual std::optional<TextCharCode> Code(uint32_t ch) const = 0;
};

class IndexKeyEncoder {
 public:
  explicit IndexKeyEncoder(const Format& format, const CharCodeLookup* codes = nullptr)
      : format_(format), codes_(codes) {}

  // Appends one column's part of a key: the field as stored in a row (text
  // as stored: Jet 4 UCS-2 or its compressed form, Jet 3 code-page bytes).
  Status AppendField(const KeyColumn& col, const Field& field, std::vector<uint8_t>* out) const;
  // Appends the part of a text value.
  Status AppendText(const KeyColumn& col, std::u16string_view text,
                    std::vector<uint8_t>* out) const;
  // Appends the part of a null value (booleans are never null).
  void AppendNull(const KeyColumn& col, std::vector<uint8_t>* out) const;
  // The whole key of a row: one field per column.
  Status AppendKey(std::span<const KeyColumn> columns, std::span<const Field> fields,
                   std::vector<uint8_t>* out) const;

  // The code of a character from the tables of this format, if they hold it:
  // in the general sort order (Jet 3: over code page 1252), or in the given one.
  static std::optional<TextCharCode> BuiltInCode(const Format& format, uint32_t ch);
  static std::optional<TextCharCode> BuiltInCode(const Format& format, uint16_t sort_order,
                                                 uint16_t code_page, uint32_t ch);

 private:
  // kUnsupported when no table keys text of the column's sort order (and,
  // Jet 3, code page).
  Status CheckTextKeyed(const KeyColumn& col) const;
  std::optional<TextCharCode> Code(const KeyColumn& col, uint32_t ch) const;
  Status AppendJet4Text(const KeyColumn& col, std::u16string_view text,
                        std::vector<uint8_t>* out) const;
  Status AppendJet3Text(const KeyColumn& col, std::span<const uint8_t> text,
                        std::vector<uint8_t>* out) const;

  const Format& format_;
  const CharCodeLookup* codes_;
};

// Index keys of the column types whose encoding holds no text: booleans,
// the integer and floating-point numbers, currency and dates.
bool IsSimpleKeyType(ColumnType type);

// Appends the key part of one column of a row (flag and value). Only for
// IsSimpleKeyType columns; the field must have the type's size.
Status AppendSimpleKey(ColumnType type, bool ascending, const Field& field,
                       std::vector<uint8_t>* out);

// The length of the key part AppendSimpleKey writes for an IsSimpleKeyType
// column, as the part at the start of `key` shows it (a null's is shorter);
// 0 when `key` is too short for it.
size_t SimpleKeyLength(ColumnType type, bool ascending, std::span<const uint8_t> key);

// The stored bytes of the value whose key part (flag and value) is `key`,
// for an IsSimpleKeyType column but booleans; kUnsupported for a key of
// another shape or one that does not encode back to itself.
Status DecodeSimpleKey(ColumnType type, bool ascending, std::span<const uint8_t> key,
                       std::vector<uint8_t>* value);

}  // namespace jet
