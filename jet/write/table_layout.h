// What a writer puts into a table definition: the layout of a table's
// columns and indexes, the text of its values, and the system tables every
// database starts with.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "jet/base/status.h"
#include "jet/format/format.h"
#include "jet/format/row.h"
#include "jet/format/table_def.h"

namespace jet {

struct LayoutColumn {
  std::string name;
  ColumnType type = ColumnType::kLong;
  uint8_t flags = 0;
  uint8_t flags2 = 0;
  uint16_t length = 0;  // as the definition stores it (Jet 4 text: bytes)
  uint8_t precision = 0;
  uint8_t scale = 0;
  uint16_t number = 0;
  uint16_t var_index = 0;
  uint16_t fixed_offset = 0;
  bool fixed() const { return flags & kColumnFlagFixed; }
  bool long_value() const { return type == ColumnType::kMemo || type == ColumnType::kOle; }
};

// A column a writer adds, nullable, flagged fixed where its value has a
// place in the fixed part of a row (and booleans, whose value is a bit of
// the null mask); its length the type's size, `length` characters of text
// or `length` bytes of binary. Jet 4 text and memo are stored compressed.
LayoutColumn NewColumn(const Format& f, std::string name, ColumnType type, uint16_t length = 0);

struct LayoutIndex {
  std::string name;
  std::vector<std::pair<uint16_t, bool>> columns;  // column number, ascending
  uint8_t flags = 0;                               // unique, ignore nulls, required
  uint8_t kind = 0;                                // 1 primary key
};

struct TableLayout {
  std::string name;
  bool system = false;
  std::vector<LayoutColumn> columns;  // by number
  std::vector<LayoutIndex> indexes;   // one physical index per logical one
  uint16_t var_count = 0;
  size_t fixed_size = 0;

  // Assigns numbers, variable slots and fixed offsets in column order.
  void Arrange();
  std::vector<size_t> LongValueColumns() const;
};

// Where the definition's pointers lead, filled in once the table is written.
struct TableDefState {
  uint32_t rows = 0;
  uint32_t autonumber = 0;
  uint32_t owned_map = 0;  // row pointers (page << 8 | row)
  uint32_t free_map = 0;
  std::vector<uint32_t> index_maps;
  std::vector<uint32_t> index_roots;
  std::vector<uint32_t> index_entries;
  std::vector<std::pair<uint32_t, uint32_t>> long_value_maps;  // per LongValueColumns()
};

// The definition of a table laid out by a writer, as one byte string
// (TableDef::Encode; TableDefToPages splits it into pages).
std::vector<uint8_t> EncodeTableDef(const Format& f, const TableLayout& t, const TableDefState& s);
// Pages the definition takes.
size_t TableDefPages(const Format& f, const TableLayout& t);

// What becomes of a character the code page has no byte for.
enum class Unmapped {
  kRefuse,   // kUnsupported: a value is written as it is or not at all
  kReplace,  // '?': text of our own (a salvage's descriptions) is still written
};

// Jet 3 text in `code_page` (the database's); Jet 4 text compressed where
// the column asks for it.
Status EncodeText(const Format& f, uint16_t code_page, const LayoutColumn& c,
                  const std::string& utf8, std::vector<uint8_t>* out,
                  Unmapped unmapped = Unmapped::kRefuse);

// The four system tables of a new database, in page order 2..5: objects,
// permissions, queries, relationships.
std::vector<TableLayout> SystemTables(const Format& f);

}  // namespace jet
