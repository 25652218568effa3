// Table definitions (type 0x02 pages, chained through a next-page field):
// the table's counts and usage maps, its columns, physical indexes (the
// b-trees), logical indexes (what users see; several may share one physical
// index) and the usage maps of its long-value columns.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "jet/base/status.h"
#include "jet/format/format.h"

namespace jet {

inline constexpr size_t kTableDefPageHeader = 8;   // type, 0x01, "VC"/length, next page
inline constexpr uint16_t kUnusedColumn = 0xffff;  // in index column lists and the long-value list
inline constexpr uint8_t kTableTypeUser = 0x4e;
inline constexpr uint8_t kTableTypeSystem = 0x53;
// The catalog's definition is always page 2.
inline constexpr uint32_t kCatalogPage = 2;

// Physical index flags.
inline constexpr uint8_t kIndexFlagUnique = 0x01;
inline constexpr uint8_t kIndexFlagIgnoreNulls = 0x02;
inline constexpr uint8_t kIndexFlagRequired = 0x08;
// Logical index kinds.
inline constexpr uint8_t kIndexKindPrimary = 0x01;
inline constexpr uint8_t kIndexKindForeign = 0x02;
// A logical index's cascade bytes when it is no relationship's.
inline constexpr uint8_t kNoCascade = 0x04;
// Index column order byte.
inline constexpr uint8_t kIndexOrderAscending = 0x01;
// An entry of the long-value map list closing the definition: column number,
// then the row pointers of its owned and free usage maps.
inline constexpr size_t kLongValueMapEntrySize = 10;
inline constexpr size_t kLongValueMapEntryOwned = 2;
inline constexpr size_t kLongValueMapEntryFree = 6;

struct ColumnDef {
  uint8_t raw_type = 0;
  uint16_t number = 0;      // column number: null-mask bit and order
  uint16_t var_index = 0;   // slot in the variable-length offsets (variable columns)
  uint16_t row_index = 0;   // running index (counts deleted columns)
  uint16_t sort_order = 0;  // text collation
  uint16_t code_page = 0;   // Jet 3 text only (0: the database's)
  uint8_t precision = 0;    // decimal
  uint8_t scale = 0;        // decimal
  uint8_t flags = 0;
  uint8_t flags2 = 0;         // Jet 4 only
  uint16_t fixed_offset = 0;  // in the fixed part of a row (fixed columns)
  uint16_t length = 0;        // declared length in bytes
  std::string name;           // UTF-8

  // Long-value columns: their usage maps (from the list at the end of the
  // definition), when listed.
  bool has_long_value_maps = false;
  RowPointer long_value_owned_map;
  RowPointer long_value_free_map;

  ColumnType type() const { return static_cast<ColumnType>(raw_type); }
  bool fixed() const { return flags & kColumnFlagFixed; }
  bool nullable() const { return flags & kColumnFlagNullable; }
  bool autonumber() const { return flags & kColumnFlagAutoNumber; }
  bool compressed_unicode() const { return flags2 & kColumnFlag2CompressedUnicode; }
  bool is_long_value() const { return type() == ColumnType::kMemo || type() == ColumnType::kOle; }
};

struct IndexColumn {
  uint16_t column_number = 0;
  uint8_t order = kIndexOrderAscending;  // as stored
  bool ascending() const { return order == kIndexOrderAscending; }
};

struct PhysicalIndex {
  uint32_t number = 0;       // position in the definition
  uint32_t entry_count = 0;  // the count field before the columns list (not trusted)
  std::vector<IndexColumn> columns;
  RowPointer usage_map;    // the index's pages
  uint32_t root_page = 0;  // first index page
  uint8_t flags = 0;
  bool unique() const { return flags & kIndexFlagUnique; }
  bool ignore_nulls() const { return flags & kIndexFlagIgnoreNulls; }
  bool required() const { return flags & kIndexFlagRequired; }
};

struct LogicalIndex {
  uint32_t number = 0;
  uint32_t physical_index = 0;  // into TableDef::physical_indexes
  uint8_t rel_table_type = 0;
  uint32_t rel_index_number = 0;
  uint32_t rel_table_page = 0;  // related table's definition page (relationships)
  uint8_t cascade_updates = 0;
  uint8_t cascade_deletes = 0;
  uint8_t kind = 0;  // kIndexKindPrimary, kIndexKindForeign or 0
  std::string name;
  bool primary() const { return kind == kIndexKindPrimary; }
  bool foreign() const { return kind == kIndexKindForeign; }
};

// Where a field lives in the definition bytes, for those that must patch it.
struct TableDefLayout {
  size_t columns_offset = 0;
  size_t names_offset = 0;
  size_t physical_offset = 0;
  size_t logical_offset = 0;
  size_t logical_names_offset = 0;
  size_t long_value_maps_offset = 0;
  size_t end_offset = 0;
};

// Pages a definition of `length` bytes takes.
size_t TableDefPageCount(const Format& format, size_t length);
// Splits definition bytes into pages chained through `pages`.
std::vector<std::vector<uint8_t>> TableDefToPages(const Format& format,
                                                  const std::vector<uint8_t>& bytes,
                                                  const std::vector<uint32_t>& pages);

struct TableDef {
  uint32_t page = 0;             // first definition page (the table's id)
  std::vector<uint32_t> pages;   // the whole chain, first page first
  uint32_t declared_length = 0;  // length field of the first page
  uint32_t row_count = 0;
  uint32_t autonumber = 0;
  uint8_t table_type = 0;
  uint16_t max_columns = 0;
  uint16_t var_column_count = 0;
  uint16_t column_count = 0;
  uint32_t logical_index_count = 0;
  uint32_t physical_index_count = 0;
  RowPointer owned_map;            // pages of the table
  RowPointer free_map;             // pages of the table with free space
  std::vector<ColumnDef> columns;  // in stored order
  std::vector<PhysicalIndex> physical_indexes;
  std::vector<LogicalIndex> logical_indexes;
  TableDefLayout layout;
  // The definition as one byte string: the first page whole, then each
  // continuation page without its 8-byte header.
  std::vector<uint8_t> bytes;

  // Decodes definition bytes (as in `bytes`), validating every count,
  // length and offset against them.
  static Status Decode(const Format& format, std::vector<uint8_t> bytes, TableDef* out);
  // The definition as one byte string (as in `bytes`) from the fields: the
  // column and index counts are those of the vectors, the length field that
  // of the result; `page`, `pages`, `bytes` and `layout` are not read.
  std::vector<uint8_t> Encode(const Format& format) const;

  // Columns ordered by column number (export order).
  std::vector<const ColumnDef*> ColumnsInOrder() const;
  const ColumnDef* FindColumn(const std::string& name) const;
  const ColumnDef* ColumnByNumber(uint16_t number) const;
  // How messages name physical index `index` of table `table`: "T.Name",
  // or "T.#N" when no logical index names it.
  std::string IndexName(const std::string& table, size_t index) const;

  // The definition without the physical indexes `drop` marks (one flag per
  // physical index) and the logical indexes on them: their bytes cut out,
  // the counts, the length and the remaining logical indexes' references
  // to physical indexes adjusted. Everything else keeps its bytes.
  Status WithoutPhysicalIndexes(const Format& format, const std::vector<bool>& drop,
                                TableDef* out) const;
  // The definition with the logical indexes `cut` marks (one flag per
  // logical index) made plain indexes: no relationship, no related table,
  // no cascades. Everything else keeps its bytes.
  Status WithoutRelationships(const Format& format, const std::vector<bool>& cut,
                              TableDef* out) const;
};

}  // namespace jet
