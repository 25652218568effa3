#include "jet/format/index_key.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>

#include "jet/base/text.h"
#include "jet/format/general_sort.h"
#include "jet/format/index_page.h"
#include "jet/format/jet3_sort.h"

namespace jet {

namespace {

constexpr uint8_t kBooleanTrue = 0x00;
constexpr uint8_t kBooleanFalse = 0xff;

// Binary: a segment's bytes, then this marker when another segment follows.
constexpr size_t kBinarySegment = 8;
constexpr uint8_t kBinaryMore = 0x09;
// GUID: first half, middle marker, second half, end marker.
constexpr uint8_t kGuidMiddle = 0x09;
constexpr uint8_t kGuidEnd = 0x08;

// Jet 4 text: separators between the parts of a value's key.
constexpr uint8_t kJet4TextPartEnd = 0x01;
constexpr uint8_t kJet4TextEnd = 0x00;
constexpr uint8_t kJet4NoAccent = 0x02;
constexpr uint8_t kJet4IgnoredMid = 0x06;
constexpr uint32_t kJet4IgnoredPositionBase = 7;
constexpr uint32_t kJet4IgnoredPositionStep = 4;
constexpr uint32_t kJet4IgnoredPositionFlag = 0x8000;
// Jet 3 text: 4-bit accent codes.
constexpr uint8_t kJet3NoAccent = 2;
// Jet 3 primary byte of spaces (space, tab, no-break space). Trailing
// spaces are not keyed, as in Jet 4; whether a trailing tab or no-break
// space is, no stored key shows.
constexpr uint8_t kJet3SpacePrimary = 0x11;
constexpr uint8_t kJet3Space = 0x20;

constexpr uint32_t kNoChar = 0xffffffff;

// The number types' keys are their stored bytes made to sort as bytes;
// GUIDs and decimals are keyed otherwise.
size_t SimpleKeySize(ColumnType type) {
  return type == ColumnType::kGuid || type == ColumnType::kDecimal ? 0 : FixedTypeSize(type);
}

uint8_t Flag(bool ascending) {
  return ascending ? kIndexKeyAscendingStart : kIndexKeyDescendingStart;
}

Status Unconfirmed(const std::string& what) {
  return Status::Unsupported("cannot key " + what +
                             ": no index key the platform stored confirms its encoding");
}

// "'à' (U+00E0)"; control characters by number only.
std::string CharName(char32_t ch) {
  char number[16];
  std::snprintf(number, sizeof number, "U+%04X", static_cast<unsigned>(ch));
  if (ch < 0x20 || (ch >= 0x7f && ch < 0xa0) || (ch >= 0xd800 && ch < 0xe000) || ch > 0x10ffff)
    return std::string("the character ") + number;
  std::string s = "the character '";
  AppendUtf8(ch, &s);
  return s + "' (" + number + ")";
}

// A Jet 3 byte named as the character it is in its code page.
std::string Jet3CharName(uint16_t code_page, uint8_t byte) {
  char16_t ch = byte;
  if (DecodeCodePageChar(code_page, &byte, 1, &ch) == 0) ch = byte;
  return CharName(ch);
}

// ------------------------------------------------------------ Jet 4 codes

constexpr TextCharCode Ignored(uint8_t code) { return {0, {}, 0, 0, code, 0, true}; }
constexpr TextCharCode NoTrace() { return {0, {}, 0, 0, 0, 0, true}; }
bool LeavesNoTrace(const TextCharCode& c) { return c.primary_size == 0 && c.ignored == 0; }

// The primary bytes of "ss": ß takes two positions (northwind_jet4.mdb
// shows it, a hyphen after it).
constexpr uint8_t kJet4DoubleS[2] = {0x6b, 0x6b};

// The code of a UTF-16 unit in the general sort order; none for the kinds
// whose placement no stored key shows, and for surrogates.
std::optional<TextCharCode> Jet4Code(char16_t ch) {
  const GeneralSortCode g = GeneralSortCodeOf(ch);
  switch (g.kind) {
    case GeneralSortKind::kIgnored: return Ignored(g.ignored);
    case GeneralSortKind::kNoTrace: return NoTrace();
    case GeneralSortKind::kPrimary:
    case GeneralSortKind::kAccented: break;
    case GeneralSortKind::kUnplaced:
    case GeneralSortKind::kUnlisted: return std::nullopt;
  }
  TextCharCode c;
  c.primary_size = g.primary_size;
  std::copy(g.primary, g.primary + g.primary_size, c.primary);
  c.accent = g.accent_size > 0 ? g.accent[0] : 0;
  c.second_accent = g.accent_size > 1 ? g.accent[1] : 0;
  // Accent positions: one for a character of one primary byte (the corpus's
  // letters and digits show it), two for ß; for the other characters of
  // several primary bytes no stored key shows how many.
  if (g.primary_size == 1) {
    c.positions = 1;
  } else if (std::equal(g.primary, g.primary + g.primary_size, std::begin(kJet4DoubleS),
                        std::end(kJet4DoubleS))) {
    c.positions = 2;
  } else {
    c.positions = std::max<uint8_t>(1, g.accent_size);
    c.positions_confirmed = false;
  }
  return c;
}

// Text of a field, one element per character: Jet 4 UTF-16 units, Jet 3
// code-page bytes.
Status FieldChars(const Format& format, const Field& field,
                  std::u32string* out) {
  out->clear();
  if (format.IsJet4()) {
    // The units as stored: an unpaired surrogate is keyed (or refused) as
    // itself, never as the replacement character a display shows.
    std::u16string units;
    JET_RETURN_IF_ERROR(Jet4TextAsUtf16(field.data, field.size, &units));
    out->assign(units.begin(), units.end());
    return Status::Ok();
  }
  out->assign(field.data, field.data + field.size);
  return Status::Ok();
}

// The Jet 4 sort orders keyed: the general one, and 3082 (Spanish, modern),
// which orders ñ as a letter of its own and agrees with the general order
// on every other character. No stored key shows ñ's code there, nor that of
// n with a combining tilde.
bool Jet4SortOrderKeyed(uint16_t sort_order) {
  return sort_order == kGeneralSortOrder || sort_order == kSpanishModernSortOrder;
}

bool SpanishModernUnconfirmed(uint32_t ch) {
  return ch == 0x00d1 || ch == 0x00f1 || ch == 0x0303;
}

std::string SortOrderName(const Format& format, uint16_t sort_order) {
  const std::string jet = format.IsJet4() ? "Jet 4" : "Jet 3";
  if (sort_order == kGeneralSortOrder) return "the " + jet + " general sort order";
  return jet + " sort order " + std::to_string(sort_order);
}

}  // namespace

KeyColumn KeyColumnFor(const ColumnDef& col, bool ascending, const Header& header) {
  KeyColumn k;
  k.type = col.type();
  k.ascending = ascending;
  k.sort_order = col.sort_order ? col.sort_order : header.sort_order;
  k.code_page = col.code_page ? col.code_page : header.code_page;
  return k;
}

std::optional<TextCharCode> IndexKeyEncoder::BuiltInCode(const Format& format, uint32_t ch) {
  return BuiltInCode(format, kGeneralSortOrder, kKeyCodePage, ch);
}

std::optional<TextCharCode> IndexKeyEncoder::BuiltInCode(const Format& format,
                                                         uint16_t sort_order, uint16_t code_page,
                                                         uint32_t ch) {
  if (format.IsJet4()) {
    if (ch > 0xffff || !Jet4SortOrderKeyed(sort_order)) return std::nullopt;
    if (sort_order == kSpanishModernSortOrder && SpanishModernUnconfirmed(ch)) return std::nullopt;
    return Jet4Code(static_cast<char16_t>(ch));
  }
  const Jet3SortTable* table = Jet3SortTableFor(sort_order, code_page);
  if (table == nullptr || ch > 0xff) return std::nullopt;
  return (*table)[ch];
}

Status IndexKeyEncoder::CheckTextKeyed(const KeyColumn& col) const {
  if (codes_ != nullptr) return Status::Ok();
  if (format_.IsJet4()) {
    if (Jet4SortOrderKeyed(col.sort_order)) return Status::Ok();
    return Unconfirmed("text in sort order " + std::to_string(col.sort_order));
  }
  if (Jet3SortTableFor(col.sort_order, col.code_page) != nullptr) return Status::Ok();
  if (col.sort_order != kGeneralSortOrder)
    return Unconfirmed("text in sort order " + std::to_string(col.sort_order));
  return Unconfirmed("text in code page " + std::to_string(col.code_page));
}

std::optional<TextCharCode> IndexKeyEncoder::Code(const KeyColumn& col, uint32_t ch) const {
  return codes_ ? codes_->Code(ch) : BuiltInCode(format_, col.sort_order, col.code_page, ch);
}

Status IndexKeyEncoder::AppendJet4Text(const KeyColumn& col, std::u16string_view text,
                                       std::vector<uint8_t>* out) const {
  if (!col.ascending) return Unconfirmed("descending Jet 4 text");
  while (!text.empty() && text.back() == u' ') text.remove_suffix(1);
  std::vector<uint8_t> accents;
  std::vector<uint8_t> ignored;
  uint32_t position = 0;
  uint32_t unsure = kNoChar;  // a character whose positions are unknown
  auto position_unknown = [&] {
    return Status::Unsupported("cannot key " + CharName(unsure) +
                               " before an accented or ignored character: no stored key shows "
                               "how many positions it takes");
  };
  out->push_back(kIndexKeyAscendingStart);
  for (char16_t ch : text) {
    const std::optional<TextCharCode> code = Code(col, ch);
    if (!code) {
      return Status::Unsupported("cannot key " + CharName(ch) +
                                 ": no stored key confirms its code in " +
                                 SortOrderName(format_, col.sort_order));
    }
    if (LeavesNoTrace(*code)) continue;
    if (code->primary_size == 0) {
      if (unsure != kNoChar) return position_unknown();
      const uint32_t at = kJet4IgnoredPositionBase + kJet4IgnoredPositionStep * position;
      if (at >= kJet4IgnoredPositionFlag) return Unconfirmed("text this long");
      const uint32_t v = kJet4IgnoredPositionFlag | at;
      ignored.insert(ignored.end(), {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v),
                                     kJet4IgnoredMid, code->ignored});
      continue;
    }
    out->insert(out->end(), code->primary, code->primary + code->primary_size);
    if (code->accent || code->second_accent) {
      if (unsure != kNoChar) return position_unknown();
      accents.resize(position, kJet4NoAccent);
      accents.push_back(code->accent ? code->accent : kJet4NoAccent);
      if (code->second_accent) accents.push_back(code->second_accent);
    }
    if (!code->positions_confirmed && unsure == kNoChar) unsure = ch;
    position += code->positions;
  }
  out->push_back(kJet4TextPartEnd);
  while (!accents.empty() && accents.back() == kJet4NoAccent) accents.pop_back();
  out->insert(out->end(), accents.begin(), accents.end());
  if (!ignored.empty()) {
    out->insert(out->end(), {kJet4TextPartEnd, kJet4TextPartEnd, kJet4TextPartEnd});
    out->insert(out->end(), ignored.begin(), ignored.end());
  }
  out->push_back(kJet4TextEnd);
  return Status::Ok();
}

Status IndexKeyEncoder::AppendJet3Text(const KeyColumn& col, std::span<const uint8_t> text,
                                       std::vector<uint8_t>* out) const {
  const size_t start = out->size();
  out->push_back(Flag(col.ascending));
  while (!text.empty() && text.back() == kJet3Space) text = text.first(text.size() - 1);
  std::vector<uint8_t> accents;
  uint32_t position = 0;
  uint32_t unsure = kNoChar;
  for (size_t i = 0; i < text.size(); ++i) {
    const uint8_t ch = text[i];
    const std::optional<TextCharCode> code = Code(col, ch);
    if (!code) {
      return Status::Unsupported("cannot key " + Jet3CharName(col.code_page, ch) +
                                 ": no stored key confirms its code in " +
                                 SortOrderName(format_, col.sort_order));
    }
    // A mark with no primary bytes of its own is shown only where no
    // letter stands before it.
    if (code->primary_size == 0 && i != 0)
      return Unconfirmed(Jet3CharName(col.code_page, ch) + " after another character");
    if (i + 1 == text.size() && code->primary_size == 1 && code->primary[0] == kJet3SpacePrimary)
      return Unconfirmed("Jet 3 text ending in a tab or no-break space");
    out->insert(out->end(), code->primary, code->primary + code->primary_size);
    if (code->accent) {
      if (unsure != kNoChar) {
        return Status::Unsupported("cannot key " +
                                   Jet3CharName(col.code_page, static_cast<uint8_t>(unsure)) +
                                   " before an accented letter: no stored key shows how many "
                                   "positions it takes");
      }
      accents.resize(position, kJet3NoAccent);
      accents.push_back(code->accent);
    }
    if (!code->positions_confirmed && unsure == kNoChar) unsure = ch;
    position += code->positions;
  }
  while (!accents.empty() && accents.back() == kJet3NoAccent) accents.pop_back();
  // 4-bit codes: 0, the accents, 0, padded to a whole byte.
  std::vector<uint8_t> nibbles;
  nibbles.reserve(accents.size() + 3);
  nibbles.push_back(0);
  nibbles.insert(nibbles.end(), accents.begin(), accents.end());
  nibbles.push_back(0);
  if (nibbles.size() % 2) nibbles.push_back(0);
  for (size_t i = 0; i < nibbles.size(); i += 2)
    out->push_back(static_cast<uint8_t>(nibbles[i] << 4 | nibbles[i + 1]));
  if (!col.ascending)
    for (size_t i = start + 1; i < out->size(); ++i) (*out)[i] = static_cast<uint8_t>(~(*out)[i]);
  return Status::Ok();
}

Status IndexKeyEncoder::AppendText(const KeyColumn& col, std::u16string_view text,
                                   std::vector<uint8_t>* out) const {
  JET_RETURN_IF_ERROR(CheckTextKeyed(col));
  if (format_.IsJet4()) return AppendJet4Text(col, text, out);
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size());
  for (char16_t ch : text) {
    if (!EncodeCodePageChar(col.code_page, ch, &bytes))
      return Status::Unsupported("cannot key " + CharName(ch) + ": Jet 3 text in code page " +
                                 std::to_string(col.code_page) + " cannot hold it");
  }
  return AppendJet3Text(col, bytes, out);
}

void IndexKeyEncoder::AppendNull(const KeyColumn& col, std::vector<uint8_t>* out) const {
  out->push_back(col.ascending ? kIndexKeyAscendingNull : kIndexKeyDescendingNull);
}

Status IndexKeyEncoder::AppendField(const KeyColumn& col, const Field& field,
                                    std::vector<uint8_t>* out) const {
  if (col.type == ColumnType::kBoolean || IsSimpleKeyType(col.type))
    return AppendSimpleKey(col.type, col.ascending, field, out);
  if (field.is_null) {
    AppendNull(col, out);
    return Status::Ok();
  }
  if (field.size != 0 && field.data == nullptr) return Status::Corrupt("field without bytes");
  const uint8_t invert = col.ascending ? 0x00 : 0xff;
  switch (col.type) {
    case ColumnType::kGuid: {
      constexpr size_t kGuidSize = 16;
      if (field.size != kGuidSize)
        return Status::Corrupt("GUID field of " + std::to_string(field.size) + " bytes");
      // Stored with its three leading groups little-endian; keyed in text order.
      static constexpr uint8_t kTextOrder[kGuidSize] = {3, 2, 1,  0,  5,  4,  7,  6,
                                                        8, 9, 10, 11, 12, 13, 14, 15};
      out->push_back(Flag(col.ascending));
      for (size_t i = 0; i < kGuidSize; ++i) {
        if (i == kGuidSize / 2) out->push_back(kGuidMiddle);
        out->push_back(static_cast<uint8_t>(field.data[kTextOrder[i]] ^ invert));
      }
      out->push_back(static_cast<uint8_t>(kGuidEnd ^ invert));
      return Status::Ok();
    }
    case ColumnType::kBinary: {
      // Stored keys show single segments, ascending only.
      if (!col.ascending) return Unconfirmed("descending binary");
      if (field.size == 0 || field.size > kBinarySegment)
        return Unconfirmed("binary of " + std::to_string(field.size) + " bytes");
      out->push_back(Flag(col.ascending));
      for (size_t at = 0; at < field.size; at += kBinarySegment) {
        const size_t n = std::min(kBinarySegment, field.size - at);
        out->insert(out->end(), field.data + at, field.data + at + n);
        out->insert(out->end(), kBinarySegment - n, 0);
        out->push_back(at + n < field.size ? kBinaryMore : static_cast<uint8_t>(n));
      }
      return Status::Ok();
    }
    case ColumnType::kText: {
      JET_RETURN_IF_ERROR(CheckTextKeyed(col));
      std::u32string chars;
      JET_RETURN_IF_ERROR(FieldChars(format_, field, &chars));
      if (format_.IsJet4()) {
        std::u16string units(chars.begin(), chars.end());
        return AppendJet4Text(col, units, out);
      }
      std::vector<uint8_t> bytes(chars.begin(), chars.end());
      return AppendJet3Text(col, bytes, out);
    }
    case ColumnType::kMemo: return Unconfirmed("memo");
    case ColumnType::kOle: return Unconfirmed("OLE");
    case ColumnType::kDecimal: return Unconfirmed("decimal");
    default:
      return Status::Unsupported("no index key encoding for column type " +
                                 std::to_string(static_cast<int>(col.type)));
  }
}

Status IndexKeyEncoder::AppendKey(std::span<const KeyColumn> columns, std::span<const Field> fields,
                                  std::vector<uint8_t>* out) const {
  if (columns.size() != fields.size()) return Status::Internal("a key needs one field per column");
  for (size_t i = 0; i < columns.size(); ++i)
    JET_RETURN_IF_ERROR(AppendField(columns[i], fields[i], out));
  return Status::Ok();
}

bool IsSimpleKeyType(ColumnType type) {
  return type == ColumnType::kBoolean || SimpleKeySize(type) != 0;
}

Status AppendSimpleKey(ColumnType type, bool ascending, const Field& field,
                       std::vector<uint8_t>* out) {
  const uint8_t invert = ascending ? 0x00 : 0xff;
  if (type == ColumnType::kBoolean) {
    out->push_back(Flag(ascending));
    out->push_back(static_cast<uint8_t>((field.bit ? kBooleanTrue : kBooleanFalse) ^ invert));
    return Status::Ok();
  }
  const size_t size = SimpleKeySize(type);
  if (size == 0) return Status::Unsupported("no simple key encoding for this column type");
  if (field.is_null) {
    out->push_back(ascending ? kIndexKeyAscendingNull : kIndexKeyDescendingNull);
    return Status::Ok();
  }
  if (field.size != size || field.data == nullptr) {
    return Status::Corrupt("field of " + std::to_string(field.size) + " bytes where " +
                           std::to_string(size) + " are due");
  }
  out->push_back(Flag(ascending));
  uint8_t value[8];
  for (size_t i = 0; i < size; ++i) value[i] = field.data[size - 1 - i];  // to big-endian
  const bool floating =
      type == ColumnType::kSingle || type == ColumnType::kDouble || type == ColumnType::kDateTime;
  if (floating && (value[0] & 0x80)) {
    for (size_t i = 0; i < size; ++i) value[i] = static_cast<uint8_t>(~value[i]);
  } else if (type != ColumnType::kByte) {
    value[0] ^= 0x80;
  }
  for (size_t i = 0; i < size; ++i) out->push_back(static_cast<uint8_t>(value[i] ^ invert));
  return Status::Ok();
}

size_t SimpleKeyLength(ColumnType type, bool ascending, std::span<const uint8_t> key) {
  if (key.empty()) return 0;
  size_t n = 2;  // a boolean's flag and value, null or not
  if (type != ColumnType::kBoolean)
    n = key[0] == (ascending ? kIndexKeyAscendingNull : kIndexKeyDescendingNull)
            ? 1
            : 1 + SimpleKeySize(type);
  return n <= key.size() ? n : 0;
}

Status DecodeSimpleKey(ColumnType type, bool ascending, std::span<const uint8_t> key,
                       std::vector<uint8_t>* value) {
  const size_t size = SimpleKeySize(type);
  if (type == ColumnType::kBoolean || size == 0 || key.size() != 1 + size ||
      key[0] != Flag(ascending))
    return Status::Unsupported("the key does not hold one value of this column type");
  const uint8_t invert = ascending ? 0x00 : 0xff;
  uint8_t big[8];
  for (size_t i = 0; i < size; ++i) big[i] = static_cast<uint8_t>(key[1 + i] ^ invert);
  const bool floating =
      type == ColumnType::kSingle || type == ColumnType::kDouble || type == ColumnType::kDateTime;
  if (floating && !(big[0] & 0x80)) {
    for (size_t i = 0; i < size; ++i) big[i] = static_cast<uint8_t>(~big[i]);
  } else if (type != ColumnType::kByte) {
    big[0] ^= 0x80;
  }
  value->assign(size, 0);
  for (size_t i = 0; i < size; ++i) (*value)[i] = big[size - 1 - i];  // to little-endian
  // Only a key that encodes back to itself gives its value exactly.
  Field field;
  field.data = value->data();
  field.size = value->size();
  field.is_null = false;
  std::vector<uint8_t> again;
  JET_RETURN_IF_ERROR(AppendSimpleKey(type, ascending, field, &again));
  if (!std::equal(again.begin(), again.end(), key.begin(), key.end()))
    return Status::Unsupported("the key does not give its value back exactly");
  return Status::Ok();
}

}  // namespace jet
