// Table definitions as a writer lays them out (the builder, the tables a
// salvage adds), and the system tables of a new database. The system
// tables' columns, flags and indexes are those of the empty databases the
// platform makes (the corpus's empty and V1997 files).
#include <algorithm>

#include "jet/base/coding.h"
#include "jet/base/text.h"
#include "jet/format/row.h"
#include "jet/format/table_def.h"
#include "jet/write/table_layout.h"

namespace jet {

namespace {

constexpr uint16_t kCodePage1252 = 1252;
// The platform sets this bit on every Jet 4 physical index.
constexpr uint8_t kJet4PhysicalIndexFlagBase = 0x80;
constexpr uint8_t kBinaryColumnFlag = 0x20;

// The platform's system columns: replicated, binary ones flagged as such,
// text uncompressed; text of 255 characters, binary of 255 bytes (510 in
// Jet 4).
LayoutColumn SystemColumn(const Format& f, const char* name, ColumnType type) {
  LayoutColumn c = NewColumn(f, name, type, type == ColumnType::kBinary && f.IsJet4() ? 510 : 255);
  c.flags |= kColumnFlagReplication;
  if (type == ColumnType::kBinary) c.flags |= kBinaryColumnFlag;
  c.flags2 = 0;
  return c;
}

LayoutIndex Index(const char* name, std::vector<uint16_t> cols, uint8_t flags, uint8_t kind) {
  LayoutIndex ix;
  ix.name = name;
  for (uint16_t c : cols) ix.columns.push_back({c, true});
  ix.flags = flags;
  ix.kind = kind;
  return ix;
}

}  // namespace

LayoutColumn NewColumn(const Format& f, std::string name, ColumnType type, uint16_t length) {
  LayoutColumn c;
  c.name = std::move(name);
  c.type = type;
  const size_t fixed = FixedTypeSize(type);
  const bool is_fixed = fixed > 0 || type == ColumnType::kBoolean;
  c.flags = static_cast<uint8_t>((is_fixed ? kColumnFlagFixed : 0) | kColumnFlagNullable);
  if (type == ColumnType::kBoolean) c.length = 1;
  else if (is_fixed) c.length = static_cast<uint16_t>(fixed);
  else if (type == ColumnType::kText)
    c.length = static_cast<uint16_t>(f.IsJet4() ? 2 * length : length);
  else if (type == ColumnType::kBinary) c.length = length;
  if (f.IsJet4() && (type == ColumnType::kText || type == ColumnType::kMemo))
    c.flags2 = kColumnFlag2CompressedUnicode;
  return c;
}

void TableLayout::Arrange() {
  uint16_t var = 0;
  size_t fixed = 0;
  for (size_t i = 0; i < columns.size(); ++i) {
    LayoutColumn& c = columns[i];
    c.number = static_cast<uint16_t>(i);
    if (c.fixed()) {
      c.var_index = 0;
      c.fixed_offset = static_cast<uint16_t>(fixed);
      fixed += FixedTypeSize(c.type);
    } else {
      c.var_index = var++;
      c.fixed_offset = 0;
    }
  }
  var_count = var;
  fixed_size = fixed;
}

std::vector<size_t> TableLayout::LongValueColumns() const {
  std::vector<size_t> v;
  for (size_t i = 0; i < columns.size(); ++i)
    if (columns[i].long_value()) v.push_back(i);
  return v;
}

Status EncodeText(const Format& f, uint16_t code_page, const LayoutColumn& c,
                  const std::string& utf8, std::vector<uint8_t>* out, Unmapped unmapped) {
  std::u16string text;
  JET_RETURN_IF_ERROR_CTX(Utf8ToUtf16(utf8, &text), "column " + c.name);
  if (f.IsJet4()) {
    EncodeJet4Text(text, c.flags2 & kColumnFlag2CompressedUnicode, out);
    return Status::Ok();
  }
  out->clear();
  for (char16_t u : text) {
    if (EncodeCodePageChar(code_page, u, out)) continue;
    if (unmapped == Unmapped::kRefuse)
      return Status::Unsupported("column " + c.name + ": a character code page " +
                                 std::to_string(code_page) + " has no byte for");
    out->push_back('?');
  }
  return Status::Ok();
}

namespace {

// Element i of `v`, or zero where the state has none yet.
template <typename T>
T At(const std::vector<T>& v, size_t i) {
  return i < v.size() ? v[i] : T{};
}

ColumnDef DefColumn(const LayoutColumn& c) {
  ColumnDef d;
  d.raw_type = static_cast<uint8_t>(c.type);
  d.number = c.number;
  d.var_index = c.var_index;
  d.row_index = c.number;
  if (c.type == ColumnType::kDecimal) {
    d.precision = c.precision;
    d.scale = c.scale;
  } else {
    d.sort_order = kGeneralSortOrder;
    d.code_page = kCodePage1252;
  }
  d.flags = c.flags;
  d.flags2 = c.flags2;
  d.fixed_offset = c.fixed_offset;
  d.length = c.length;
  d.name = c.name;
  return d;
}

void AddDefIndex(const Format& f, const LayoutIndex& ix, size_t i, const TableDefState& s,
                 TableDef* d) {
  PhysicalIndex p;
  p.number = static_cast<uint32_t>(i);
  p.entry_count = At(s.index_entries, i);
  for (const auto& [number, ascending] : ix.columns)
    p.columns.push_back({number, static_cast<uint8_t>(ascending ? kIndexOrderAscending : 0)});
  p.usage_map = RowPointer::FromU32(At(s.index_maps, i));
  p.root_page = At(s.index_roots, i);
  p.flags = f.IsJet4() ? static_cast<uint8_t>(ix.flags | kJet4PhysicalIndexFlagBase) : ix.flags;
  d->physical_indexes.push_back(std::move(p));
  LogicalIndex l;
  l.number = static_cast<uint32_t>(i);
  l.physical_index = static_cast<uint32_t>(i);
  l.rel_index_number = 0xffffffffu;
  l.cascade_updates = kNoCascade;
  l.cascade_deletes = kNoCascade;
  l.kind = ix.kind;
  l.name = ix.name;
  d->logical_indexes.push_back(std::move(l));
}

// The definition a layout and its state describe: one logical index per
// physical one, every long-value column listed with its maps.
TableDef DefOfLayout(const Format& f, const TableLayout& t, const TableDefState& s) {
  TableDef d;
  d.row_count = s.rows;
  d.autonumber = s.autonumber;
  d.table_type = t.system ? kTableTypeSystem : kTableTypeUser;
  d.max_columns = static_cast<uint16_t>(t.columns.size());
  d.var_column_count = t.var_count;
  d.owned_map = RowPointer::FromU32(s.owned_map);
  d.free_map = RowPointer::FromU32(s.free_map);
  for (const LayoutColumn& c : t.columns) d.columns.push_back(DefColumn(c));
  for (size_t i = 0; i < t.indexes.size(); ++i) AddDefIndex(f, t.indexes[i], i, s, &d);
  const std::vector<size_t> lv = t.LongValueColumns();
  for (size_t k = 0; k < lv.size(); ++k) {
    ColumnDef& c = d.columns[lv[k]];
    const auto maps = At(s.long_value_maps, k);
    c.has_long_value_maps = true;
    c.long_value_owned_map = RowPointer::FromU32(maps.first);
    c.long_value_free_map = RowPointer::FromU32(maps.second);
  }
  return d;
}

}  // namespace

std::vector<uint8_t> EncodeTableDef(const Format& f, const TableLayout& t, const TableDefState& s) {
  return DefOfLayout(f, t, s).Encode(f);
}

size_t TableDefPages(const Format& f, const TableLayout& t) {
  return TableDefPageCount(f, EncodeTableDef(f, t, TableDefState()).size());
}

std::vector<TableLayout> SystemTables(const Format& f) {
  std::vector<TableLayout> v(4);
  auto col = [&](TableLayout& t, const char* n, ColumnType ty) {
    t.columns.push_back(SystemColumn(f, n, ty));
  };
  TableLayout& objects = v[0];
  objects.name = "MSysObjects";
  col(objects, "Id", ColumnType::kLong);
  col(objects, "ParentId", ColumnType::kLong);
  col(objects, "Name", ColumnType::kText);
  col(objects, "Type", ColumnType::kInteger);
  col(objects, "DateCreate", ColumnType::kDateTime);
  col(objects, "DateUpdate", ColumnType::kDateTime);
  col(objects, "Owner", ColumnType::kBinary);
  col(objects, "Flags", ColumnType::kLong);
  col(objects, "Database", ColumnType::kMemo);
  col(objects, "Connect", ColumnType::kMemo);
  col(objects, "ForeignName", ColumnType::kText);
  col(objects, "RmtInfoShort", ColumnType::kBinary);
  col(objects, "RmtInfoLong", ColumnType::kOle);
  col(objects, "Lv", ColumnType::kOle);
  col(objects, "LvProp", ColumnType::kOle);
  col(objects, "LvModule", ColumnType::kOle);
  col(objects, "LvExtra", ColumnType::kOle);
  objects.indexes.push_back(Index("ParentIdName", {1, 2}, kIndexFlagUnique, 0));
  objects.indexes.push_back(Index("Id", {0}, kIndexFlagUnique, kIndexKindPrimary));

  TableLayout& aces = v[1];
  aces.name = "MSysACEs";
  col(aces, "ObjectId", ColumnType::kLong);
  col(aces, "SID", ColumnType::kBinary);
  col(aces, "ACM", ColumnType::kLong);
  col(aces, "FInheritable", ColumnType::kBoolean);
  aces.indexes.push_back(Index("ObjectId", {0}, kIndexFlagRequired, 0));

  TableLayout& queries = v[2];
  queries.name = "MSysQueries";
  col(queries, "ObjectId", ColumnType::kLong);
  col(queries, "Attribute", ColumnType::kByte);
  col(queries, "Order", ColumnType::kBinary);
  queries.columns.back().flags &= static_cast<uint8_t>(~kBinaryColumnFlag);
  col(queries, "Name1", ColumnType::kText);
  col(queries, "Name2", ColumnType::kText);
  col(queries, "Expression", ColumnType::kMemo);
  col(queries, "Flag", ColumnType::kInteger);
  if (f.IsJet4()) col(queries, "LvExtra", ColumnType::kLong);
  queries.indexes.push_back(
      Index("ObjectIdAttribute", {0, 1, 2}, kIndexFlagUnique, kIndexKindPrimary));

  TableLayout& rels = v[3];
  rels.name = "MSysRelationships";
  col(rels, "szRelationship", ColumnType::kText);
  col(rels, "grbit", ColumnType::kLong);
  col(rels, "ccolumn", ColumnType::kLong);
  col(rels, "icolumn", ColumnType::kLong);
  col(rels, "szObject", ColumnType::kText);
  col(rels, "szColumn", ColumnType::kText);
  col(rels, "szReferencedObject", ColumnType::kText);
  col(rels, "szReferencedColumn", ColumnType::kText);
  rels.indexes.push_back(Index("szRelationship", {0}, kIndexFlagIgnoreNulls, 0));
  rels.indexes.push_back(Index("szObject", {4}, kIndexFlagIgnoreNulls, 0));
  rels.indexes.push_back(Index("szReferencedObject", {6}, kIndexFlagIgnoreNulls, 0));

  for (TableLayout& t : v) {
    t.system = true;
    t.Arrange();
  }
  return v;
}

}  // namespace jet
