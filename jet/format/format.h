// Per-format constants of the two Jet versions this engine reads: Jet 3
// (2 KB pages) and Jet 4 (4 KB pages). Offsets are from the start of a page
// or of the structure named.
#pragma once

#include <cstddef>
#include <cstdint>

namespace jet {

enum class JetVersion : uint8_t { kJet3 = 0, kJet4 = 1 };

// Page type byte (offset 0 of every page but the header).
enum class PageType : uint8_t {
  kHeader = 0x00,
  kData = 0x01,
  kTableDef = 0x02,
  kIndexIntermediate = 0x03,
  kIndexLeaf = 0x04,
  kUsageMap = 0x05,
};

// A pointer to a row: page number in the upper 24 bits, row number in the
// low byte (stored little-endian: row byte first, then 3 page bytes).
struct RowPointer {
  uint32_t page = 0;
  uint8_t row = 0;
  static RowPointer FromU32(uint32_t v) { return {v >> 8, static_cast<uint8_t>(v & 0xff)}; }
  uint32_t ToU32() const { return (page << 8) | row; }
  bool operator==(const RowPointer&) const = default;
};

// Column types.
enum class ColumnType : uint8_t {
  kBoolean = 0x01,
  kByte = 0x02,
  kInteger = 0x03,
  kLong = 0x04,
  kCurrency = 0x05,
  kSingle = 0x06,
  kDouble = 0x07,
  kDateTime = 0x08,
  kBinary = 0x09,
  kText = 0x0a,
  kOle = 0x0b,
  kMemo = 0x0c,
  kGuid = 0x0f,
  kDecimal = 0x10,
};
// The type of MSysAccessObjects.Data: unknown to this engine, which reads and
// copies such a column as its stored bytes.
inline constexpr uint8_t kColumnTypeOpaque = 0x11;

// Whether a column's type byte is one a table may hold: a ColumnType, or
// kColumnTypeOpaque.
constexpr bool IsColumnType(uint8_t raw) {
  switch (static_cast<ColumnType>(raw)) {
    case ColumnType::kBoolean:
    case ColumnType::kByte:
    case ColumnType::kInteger:
    case ColumnType::kLong:
    case ColumnType::kCurrency:
    case ColumnType::kSingle:
    case ColumnType::kDouble:
    case ColumnType::kDateTime:
    case ColumnType::kBinary:
    case ColumnType::kText:
    case ColumnType::kOle:
    case ColumnType::kMemo:
    case ColumnType::kGuid:
    case ColumnType::kDecimal: return true;
  }
  return raw == kColumnTypeOpaque;
}

// The general sort order (of text columns and of the database), and the
// others whose keys the engine computes where stored keys show them.
inline constexpr uint16_t kGeneralSortOrder = 0x0409;
inline constexpr uint16_t kHebrewSortOrder = 0x040d;
inline constexpr uint16_t kSpanishModernSortOrder = 0x0c0a;

// Column flags (the flag byte of a column descriptor).
inline constexpr uint8_t kColumnFlagFixed = 0x01;
inline constexpr uint8_t kColumnFlagNullable = 0x02;
inline constexpr uint8_t kColumnFlagAutoNumber = 0x04;
inline constexpr uint8_t kColumnFlagReplication = 0x10;
inline constexpr uint8_t kColumnFlagAutoGuid = 0x40;
inline constexpr uint8_t kColumnFlagHyperlink = 0x80;
// Jet 4 second flag byte.
inline constexpr uint8_t kColumnFlag2CompressedUnicode = 0x01;

// Row slot: offset in the low 13 bits, two state bits on top. Confirmed on
// the overflow test databases: 0xC000 deleted, 0x4000 a pointer to where the
// row moved, 0x8000 alone the moved row at its new place (skipped by scans).
inline constexpr uint16_t kRowOffsetMask = 0x1fff;
inline constexpr uint16_t kRowFlagLookup = 0x8000;  // reached only through a pointer
inline constexpr uint16_t kRowFlagMoved = 0x4000;   // slot holds a pointer
inline constexpr uint16_t kRowFlagDeleted = 0xc000;

// Long-value reference (memo/OLE field in a row).
inline constexpr size_t kLongValueRefSize = 12;
inline constexpr uint32_t kLongValueInline = 0x80000000;
inline constexpr uint32_t kLongValueSinglePage = 0x40000000;
inline constexpr uint32_t kLongValueLengthMask = 0x3fffffff;

// Header page.
inline constexpr size_t kHeaderMagicOffset = 0;
inline constexpr size_t kHeaderFormatIdOffset = 4;  // "Standard Jet DB\0"
inline constexpr size_t kHeaderVersionOffset = 0x14;
inline constexpr size_t kHeaderMaskedOffset = 0x18;
inline constexpr uint32_t kHeaderMaskKey = 0x6b39dac7;  // RC4 key of the masked area
inline constexpr size_t kHeaderCodePageOffset = 0x3c;
inline constexpr size_t kHeaderDatabaseKeyOffset = 0x3e;
inline constexpr size_t kHeaderPasswordOffset = 0x42;
inline constexpr size_t kHeaderCreationDateOffset = 0x72;  // Jet 4 only (password mask)

// Everything that differs between Jet 3 and Jet 4.
struct Format {
  JetVersion version;
  uint32_t page_size;
  size_t header_masked_size;  // bytes RC4-masked from 0x18
  size_t header_sort_order;   // offset of the database sort order
  size_t password_size;       // bytes of the password area

  // Data page.
  size_t data_row_count;    // offset of the row count
  size_t data_row_offsets;  // offset of the first row slot
  size_t data_free_space;   // offset of the free-space count
  size_t data_owner;        // offset of the owning definition page

  size_t usage_map_row_size;  // bytes of a usage map row (the global map's too)

  // Table definition page.
  size_t tdef_next_page;  // 4
  size_t tdef_length;     // 8
  size_t tdef_row_count;
  size_t tdef_autonumber;
  size_t tdef_table_type;
  size_t tdef_max_columns;
  size_t tdef_var_columns;
  size_t tdef_columns;
  size_t tdef_logical_indexes;
  size_t tdef_physical_indexes;
  size_t tdef_owned_map;            // row pointer of the owned-pages usage map
  size_t tdef_free_map;             // row pointer of the pages-with-space usage map
  size_t tdef_header_end;           // first physical-index count entry
  size_t tdef_physical_count_size;  // per physical index, before the columns

  size_t column_size;
  size_t column_type;
  size_t column_number;
  size_t column_var_index;
  size_t column_row_index;
  size_t column_sort_order;
  size_t column_code_page;  // Jet 3 only (0 = none)
  size_t column_precision;
  size_t column_scale;
  size_t column_flags;
  size_t column_flags2;  // Jet 4 only (0 = none)
  size_t column_fixed_offset;
  size_t column_length;

  size_t name_length_size;  // 1 (Jet 3) or 2 (Jet 4) bytes before a name

  size_t physical_index_size;
  size_t physical_index_columns;  // offset of the 10 (column, order) pairs
  size_t physical_index_map;      // usage map pointer
  size_t physical_index_root;     // first index page
  size_t physical_index_flags;

  size_t logical_index_size;
  size_t logical_index_number;
  size_t logical_index_physical;
  size_t logical_index_rel_type;
  size_t logical_index_rel_index;
  size_t logical_index_rel_table;
  size_t logical_index_cascade_updates;
  size_t logical_index_cascade_deletes;
  size_t logical_index_kind;

  size_t row_count_size;  // 1 (Jet 3) or 2 (Jet 4): column count, var count, var offsets
  size_t index_max_columns = 10;

  bool IsJet4() const { return version == JetVersion::kJet4; }
};

inline constexpr Format kJet3Format = {
    .version = JetVersion::kJet3,
    .page_size = 2048,
    .header_masked_size = 126,
    .header_sort_order = 0x3a,
    .password_size = 20,
    .data_row_count = 8,
    .data_row_offsets = 10,
    .data_free_space = 2,
    .data_owner = 4,
    .usage_map_row_size = 133,
    .tdef_next_page = 4,
    .tdef_length = 8,
    .tdef_row_count = 12,
    .tdef_autonumber = 16,
    .tdef_table_type = 20,
    .tdef_max_columns = 21,
    .tdef_var_columns = 23,
    .tdef_columns = 25,
    .tdef_logical_indexes = 27,
    .tdef_physical_indexes = 31,
    .tdef_owned_map = 35,
    .tdef_free_map = 39,
    .tdef_header_end = 43,
    .tdef_physical_count_size = 8,
    .column_size = 18,
    .column_type = 0,
    .column_number = 1,
    .column_var_index = 3,
    .column_row_index = 5,
    .column_sort_order = 9,
    .column_code_page = 11,
    .column_precision = 11,
    .column_scale = 12,
    .column_flags = 13,
    .column_flags2 = 0,
    .column_fixed_offset = 14,
    .column_length = 16,
    .name_length_size = 1,
    .physical_index_size = 39,
    .physical_index_columns = 0,
    .physical_index_map = 30,
    .physical_index_root = 34,
    .physical_index_flags = 38,
    .logical_index_size = 20,
    .logical_index_number = 0,
    .logical_index_physical = 4,
    .logical_index_rel_type = 8,
    .logical_index_rel_index = 9,
    .logical_index_rel_table = 13,
    .logical_index_cascade_updates = 17,
    .logical_index_cascade_deletes = 18,
    .logical_index_kind = 19,
    .row_count_size = 1,
};

inline constexpr Format kJet4Format = {
    .version = JetVersion::kJet4,
    .page_size = 4096,
    .header_masked_size = 128,
    .header_sort_order = 0x6e,
    .password_size = 40,
    .data_row_count = 12,
    .data_row_offsets = 14,
    .data_free_space = 2,
    .data_owner = 4,
    .usage_map_row_size = 69,
    .tdef_next_page = 4,
    .tdef_length = 8,
    .tdef_row_count = 16,
    .tdef_autonumber = 20,
    .tdef_table_type = 40,
    .tdef_max_columns = 41,
    .tdef_var_columns = 43,
    .tdef_columns = 45,
    .tdef_logical_indexes = 47,
    .tdef_physical_indexes = 51,
    .tdef_owned_map = 55,
    .tdef_free_map = 59,
    .tdef_header_end = 63,
    .tdef_physical_count_size = 12,
    .column_size = 25,
    .column_type = 0,
    .column_number = 5,
    .column_var_index = 7,
    .column_row_index = 9,
    .column_sort_order = 11,
    .column_code_page = 0,
    .column_precision = 11,
    .column_scale = 12,
    .column_flags = 15,
    .column_flags2 = 16,
    .column_fixed_offset = 21,
    .column_length = 23,
    .name_length_size = 2,
    .physical_index_size = 52,
    .physical_index_columns = 4,
    .physical_index_map = 34,
    .physical_index_root = 38,
    .physical_index_flags = 46,  // 4 unknown bytes after the root page
    .logical_index_size = 28,
    .logical_index_number = 4,
    .logical_index_physical = 8,
    .logical_index_rel_type = 12,
    .logical_index_rel_index = 13,
    .logical_index_rel_table = 17,
    .logical_index_cascade_updates = 21,
    .logical_index_cascade_deletes = 22,
    .logical_index_kind = 23,
    .row_count_size = 2,
};

inline const Format& FormatFor(JetVersion v) {
  return v == JetVersion::kJet3 ? kJet3Format : kJet4Format;
}

}  // namespace jet
