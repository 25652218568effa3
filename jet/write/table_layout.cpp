// Table definitions and rows as a writer lays them out (the builder, the
// tables a salvage adds), and the system tables of a new database. The system tables' columns, flags and indexes are those of the
// empty databases the platform makes (the corpus's empty and V1997 files).
#include <algorithm>
#include <cstring>
#include <map>

#include "jet/write/table_layout.h"
#include "jet/base/coding.h"
#include "jet/base/text.h"
#include "jet/format/row.h"
#include "jet/format/table_def.h"

namespace jet {

namespace {

constexpr uint16_t kCodePage1252 = 1252;
// Constants the platform writes in every Jet 4 definition.
constexpr uint32_t kJet4DefinitionMagic = 0x0659;
constexpr uint32_t kJet4PhysicalIndexMagic = 0x0783;
constexpr uint8_t kJet4PhysicalIndexFlagBase = 0x80;
constexpr uint8_t kNoCascade = 0x04;
constexpr uint8_t kBinaryColumnFlag = 0x20;

void PutName(const Format& f, const std::string& name, std::vector<uint8_t>* out) {
  if (f.IsJet4()) {
    uint8_t n[2];
    PutU16(n, static_cast<uint16_t>(name.size() * 2));
    out->insert(out->end(), n, n + 2);
    for (char c : name) {  // names are ASCII
      out->push_back(static_cast<uint8_t>(c));
      out->push_back(0);
    }
  } else {
    out->push_back(static_cast<uint8_t>(name.size()));
    out->insert(out->end(), name.begin(), name.end());
  }
}

size_t HeaderEnd(const Format& f, const TableLayout& t) {
  return f.tdef_header_end + t.indexes.size() * f.tdef_physical_count_size;
}

LayoutColumn SystemColumn(const Format& f, const char* name, ColumnType type) {
  LayoutColumn c;
  c.name = name;
  c.type = type;
  const size_t fixed = FixedTypeSize(type);
  const bool is_fixed = fixed > 0 || type == ColumnType::kBoolean;
  c.flags = static_cast<uint8_t>((is_fixed ? kColumnFlagFixed : 0) | kColumnFlagNullable |
                                 kColumnFlagReplication);
  if (type == ColumnType::kBinary) c.flags |= kBinaryColumnFlag;
  if (is_fixed) c.length = static_cast<uint16_t>(type == ColumnType::kBoolean ? 1 : fixed);
  if (type == ColumnType::kText || type == ColumnType::kBinary)
    c.length = f.IsJet4() ? 510 : 255;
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

Status EncodeText(const Format& f, const LayoutColumn& c, const std::string& utf8,
                  std::vector<uint8_t>* out) {
  std::u16string text;
  JET_RETURN_IF_ERROR_CTX(Utf8ToUtf16(utf8, &text), "column " + c.name);
  if (f.IsJet4()) {
    EncodeJet4Text(text, c.flags2 & kColumnFlag2CompressedUnicode, out);
    return Status::Ok();
  }
  out->clear();
  for (char16_t u : text) {
    uint8_t b;
    if (!UnicodeToWindows1252(u, &b))
      return Status::Unsupported("column " + c.name + ": a character code page 1252 has no byte for");
    out->push_back(b);
  }
  return Status::Ok();
}


Status AssembleRow(const Format& f, size_t column_count, const std::vector<uint8_t>& fixed,
                   const std::vector<const std::vector<uint8_t>*>& vars,
                   const std::vector<bool>& present, std::vector<uint8_t>* row) {
  const size_t ncols = column_count;
  const size_t mask = (ncols + 7) / 8;
  const size_t cs = f.row_count_size;
  row->clear();
  row->resize(cs, 0);
  if (cs == 1) (*row)[0] = static_cast<uint8_t>(ncols);
  else PutU16(row->data(), static_cast<uint16_t>(ncols));
  row->insert(row->end(), fixed.begin(), fixed.end());
  std::vector<size_t> offsets;
  for (const auto* v : vars) {
    offsets.push_back(row->size());
    if (v) row->insert(row->end(), v->begin(), v->end());
  }
  offsets.push_back(row->size());
  const size_t nvar = vars.size();
  if (nvar > 0) {
    if (f.IsJet4()) {
      for (size_t i = nvar + 1; i-- > 0;) {
        uint8_t b[2];
        PutU16(b, static_cast<uint16_t>(offsets[i]));
        row->insert(row->end(), b, b + 2);
      }
      uint8_t b[2];
      PutU16(b, static_cast<uint16_t>(nvar));
      row->insert(row->end(), b, b + 2);
    } else {
      // One jump byte per 256 bytes of row; the row's size depends on them.
      const size_t base = row->size() + (nvar + 1) + 1 + mask;
      size_t jumps = 0;
      while ((base + jumps - 1) / 256 != jumps) ++jumps;
      const size_t used = std::min(jumps, offsets[nvar] / 256);
      for (size_t i = nvar + 1; i-- > 0;) row->push_back(static_cast<uint8_t>(offsets[i] & 0xff));
      for (size_t k = jumps; k-- > 0;) {
        uint8_t value = static_cast<uint8_t>(nvar + 1);
        if (k < used) {
          size_t i = 0;
          while (offsets[i] < 256 * (k + 1)) ++i;
          value = static_cast<uint8_t>(i);
        }
        row->push_back(value);
      }
      row->push_back(static_cast<uint8_t>(nvar));
    }
  }
  const size_t mask_at = row->size();
  row->resize(mask_at + mask, 0);
  for (size_t i = 0; i < ncols; ++i)
    if (present[i]) (*row)[mask_at + i / 8] |= static_cast<uint8_t>(1u << (i % 8));
  return Status::Ok();
}


Status AssembleRowOfFields(const Format& f, const TableDef& def,
                   const std::map<uint16_t, std::vector<uint8_t>>& fields, std::vector<uint8_t>* out) {
  size_t fixed_size = 0;
  uint16_t columns = 0, var_slots = 0;
  for (const ColumnDef& c : def.columns) {
    columns = std::max<uint16_t>(columns, static_cast<uint16_t>(c.number + 1));
    if (c.fixed()) fixed_size = std::max(fixed_size, c.fixed_offset + FixedTypeSize(c.type()));
    else var_slots = std::max<uint16_t>(var_slots, static_cast<uint16_t>(c.var_index + 1));
  }
  std::vector<uint8_t> fixed(fixed_size, 0);
  std::vector<const std::vector<uint8_t>*> vars(var_slots, nullptr);
  std::vector<bool> present(columns, false);
  for (const auto& [number, bytes] : fields) {
    const ColumnDef* c = def.ColumnByNumber(number);
    if (!c) return Status::Internal("no column " + std::to_string(number));
    present[number] = true;
    if (c->fixed()) {
      if (c->fixed_offset + bytes.size() > fixed.size()) return Status::Internal("field too long");
      std::copy(bytes.begin(), bytes.end(), fixed.begin() + c->fixed_offset);
    } else {
      vars[c->var_index] = &bytes;
    }
  }
  return AssembleRow(f, columns, fixed, vars, present, out);
}

std::vector<uint8_t> EncodeTableDef(const Format& f, const TableLayout& t, const TableDefState& s) {
  std::vector<uint8_t> b(HeaderEnd(f, t), 0);
  b[0] = static_cast<uint8_t>(PageType::kTableDef);
  b[1] = 0x01;
  if (f.IsJet4()) {
    PutU32(&b[12], kJet4DefinitionMagic);
    PutU32(&b[24], 1);
  }
  PutU32(&b[f.tdef_row_count], s.rows);
  PutU32(&b[f.tdef_autonumber], s.autonumber);
  b[f.tdef_table_type] = t.system ? kTableTypeSystem : kTableTypeUser;
  PutU16(&b[f.tdef_max_columns], static_cast<uint16_t>(t.columns.size()));
  PutU16(&b[f.tdef_var_columns], t.var_count);
  PutU16(&b[f.tdef_columns], static_cast<uint16_t>(t.columns.size()));
  PutU32(&b[f.tdef_logical_indexes], static_cast<uint32_t>(t.indexes.size()));
  PutU32(&b[f.tdef_physical_indexes], static_cast<uint32_t>(t.indexes.size()));
  PutU32(&b[f.tdef_owned_map], s.owned_map);
  PutU32(&b[f.tdef_free_map], s.free_map);
  for (size_t i = 0; i < t.indexes.size(); ++i)
    PutU32(&b[f.tdef_header_end + i * f.tdef_physical_count_size + 4],
           i < s.index_entries.size() ? s.index_entries[i] : 0);

  for (size_t i = 0; i < t.columns.size(); ++i) {
    const LayoutColumn& c = t.columns[i];
    const size_t at = b.size();
    b.resize(at + f.column_size, 0);
    uint8_t* p = &b[at];
    p[f.column_type] = static_cast<uint8_t>(c.type);
    if (f.IsJet4()) PutU32(p + 1, kJet4DefinitionMagic);
    PutU16(p + f.column_number, c.number);
    PutU16(p + f.column_var_index, c.var_index);
    PutU16(p + f.column_row_index, c.number);
    if (!f.IsJet4()) p[7] = 0x01;
    if (c.type == ColumnType::kDecimal) {
      p[f.column_precision] = c.precision;
      p[f.column_scale] = c.scale;
    } else {
      PutU16(p + f.column_sort_order, kGeneralSortOrder);
      if (f.column_code_page) PutU16(p + f.column_code_page, kCodePage1252);
    }
    p[f.column_flags] = c.flags;
    if (f.column_flags2) p[f.column_flags2] = c.flags2;
    PutU16(p + f.column_fixed_offset, c.fixed_offset);
    PutU16(p + f.column_length, c.length);
  }
  for (const LayoutColumn& c : t.columns) PutName(f, c.name, &b);

  for (size_t i = 0; i < t.indexes.size(); ++i) {
    const LayoutIndex& ix = t.indexes[i];
    const size_t at = b.size();
    b.resize(at + f.physical_index_size, 0);
    uint8_t* p = &b[at];
    if (f.IsJet4()) PutU32(p, kJet4PhysicalIndexMagic);
    for (size_t k = 0; k < f.index_max_columns; ++k) {
      uint8_t* e = p + f.physical_index_columns + 3 * k;
      if (k < ix.columns.size()) {
        PutU16(e, ix.columns[k].first);
        e[2] = ix.columns[k].second ? kIndexOrderAscending : 0;
      } else {
        PutU16(e, kUnusedColumn);
      }
    }
    PutU32(p + f.physical_index_map, i < s.index_maps.size() ? s.index_maps[i] : 0);
    PutU32(p + f.physical_index_root, i < s.index_roots.size() ? s.index_roots[i] : 0);
    p[f.physical_index_flags] =
        f.IsJet4() ? static_cast<uint8_t>(ix.flags | kJet4PhysicalIndexFlagBase) : ix.flags;
  }
  for (size_t i = 0; i < t.indexes.size(); ++i) {
    const LayoutIndex& ix = t.indexes[i];
    const size_t at = b.size();
    b.resize(at + f.logical_index_size, 0);
    uint8_t* p = &b[at];
    if (f.IsJet4()) PutU32(p, kJet4DefinitionMagic);
    PutU32(p + f.logical_index_number, static_cast<uint32_t>(i));
    PutU32(p + f.logical_index_physical, static_cast<uint32_t>(i));
    PutU32(p + f.logical_index_rel_index, 0xffffffffu);
    p[f.logical_index_cascade_updates] = kNoCascade;
    p[f.logical_index_cascade_deletes] = kNoCascade;
    p[f.logical_index_kind] = ix.kind;
  }
  for (const LayoutIndex& ix : t.indexes) PutName(f, ix.name, &b);

  const std::vector<size_t> lv = t.LongValueColumns();
  for (size_t k = 0; k < lv.size(); ++k) {
    uint8_t e[kLongValueMapEntrySize];
    PutU16(e, t.columns[lv[k]].number);
    PutU32(e + kLongValueMapEntryOwned, k < s.long_value_maps.size() ? s.long_value_maps[k].first : 0);
    PutU32(e + kLongValueMapEntryFree, k < s.long_value_maps.size() ? s.long_value_maps[k].second : 0);
    b.insert(b.end(), e, e + kLongValueMapEntrySize);
  }
  b.push_back(0xff);
  b.push_back(0xff);
  PutU32(&b[f.tdef_length], static_cast<uint32_t>(b.size()));
  return b;
}

size_t TableDefPages(const Format& f, const TableLayout& t) {
  const size_t n = EncodeTableDef(f, t, TableDefState()).size();
  const size_t ps = f.page_size;
  if (n <= ps) return 1;
  return 1 + (n - ps + (ps - kTableDefPageHeader) - 1) / (ps - kTableDefPageHeader);
}

std::vector<std::vector<uint8_t>> TableDefToPages(const Format& f, const std::vector<uint8_t>& bytes,
                                                  const std::vector<uint32_t>& pages) {
  const size_t ps = f.page_size;
  std::vector<std::vector<uint8_t>> out;
  size_t pos = 0;
  for (size_t i = 0; i < pages.size(); ++i) {
    std::vector<uint8_t> page(ps, 0);
    size_t start = i == 0 ? 0 : kTableDefPageHeader;
    size_t n = std::min(ps - start, bytes.size() > pos ? bytes.size() - pos : 0);
    if (n) std::memcpy(&page[start], &bytes[pos], n);
    pos += n;
    page[0] = static_cast<uint8_t>(PageType::kTableDef);
    page[1] = 0x01;
    if (f.IsJet4()) {
      PutU16(&page[2], static_cast<uint16_t>(ps - start - n));
    } else {
      page[2] = 'V';
      page[3] = 'C';
    }
    PutU32(&page[f.tdef_next_page], i + 1 < pages.size() ? pages[i + 1] : 0);
    out.push_back(std::move(page));
  }
  return out;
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
