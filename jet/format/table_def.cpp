#include "jet/format/table_def.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "jet/base/coding.h"
#include "jet/base/text.h"

namespace jet {

namespace {

// Bounds-checked reader over the definition bytes.
class Cursor {
 public:
  Cursor(const std::vector<uint8_t>& b, uint32_t page) : b_(b), page_(page) {}
  Status Need(size_t off, size_t n, const char* what) const {
    if (off > b_.size() || n > b_.size() - off)
      return Status::Corrupt("table definition at page " + std::to_string(page_) + ": " + what +
                             " runs past the end of the definition");
    return Status::Ok();
  }
  const uint8_t* at(size_t off) const { return b_.data() + off; }

 private:
  const std::vector<uint8_t>& b_;
  uint32_t page_;
};

Status ReadName(const Format& f, const Cursor& c, size_t* pos, std::string* out) {
  JET_RETURN_IF_ERROR(c.Need(*pos, f.name_length_size, "a name length"));
  size_t len = f.IsJet4() ? GetU16(c.at(*pos)) : GetU8(c.at(*pos));
  *pos += f.name_length_size;
  JET_RETURN_IF_ERROR(c.Need(*pos, len, "a name"));
  out->clear();
  if (f.IsJet4()) {
    JET_RETURN_IF_ERROR_CTX(AppendJet4TextAsUtf8(c.at(*pos), len, out), "a name");
  } else {
    // Names outside the supported code pages still decode as Latin-1.
    if (!AppendCodePageAsUtf8(1252, c.at(*pos), len, out).ok()) out->clear();
  }
  *pos += len;
  return Status::Ok();
}

}  // namespace

namespace {

Status DefError(const TableDef& t, const std::string& what) {
  return Status::Corrupt("table definition at page " + std::to_string(t.page) + ": " + what);
}

void DecodeHeader(const Format& f, const uint8_t* b, TableDef* t) {
  t->declared_length = GetU32(b + f.tdef_length);
  t->row_count = GetU32(b + f.tdef_row_count);
  t->autonumber = GetU32(b + f.tdef_autonumber);
  t->table_type = b[f.tdef_table_type];
  t->max_columns = GetU16(b + f.tdef_max_columns);
  t->var_column_count = GetU16(b + f.tdef_var_columns);
  t->column_count = GetU16(b + f.tdef_columns);
  t->logical_index_count = GetU32(b + f.tdef_logical_indexes);
  t->physical_index_count = GetU32(b + f.tdef_physical_indexes);
  t->owned_map = RowPointer::FromU32(GetU32(b + f.tdef_owned_map));
  t->free_map = RowPointer::FromU32(GetU32(b + f.tdef_free_map));
}

// The entry count each physical index keeps before the column list.
Status DecodeIndexCounts(const Format& f, const Cursor& c, size_t* pos, TableDef* t) {
  const size_t n = t->physical_index_count;
  JET_RETURN_IF_ERROR(c.Need(*pos, n * f.tdef_physical_count_size, "the index counts"));
  t->physical_indexes.resize(n);
  for (PhysicalIndex& ix : t->physical_indexes) {
    ix.entry_count = GetU32(c.at(*pos) + 4);
    *pos += f.tdef_physical_count_size;
  }
  return Status::Ok();
}

void DecodeColumn(const Format& f, const uint8_t* p, ColumnDef* col) {
  col->raw_type = p[f.column_type];
  col->number = GetU16(p + f.column_number);
  col->var_index = GetU16(p + f.column_var_index);
  col->row_index = GetU16(p + f.column_row_index);
  col->sort_order = GetU16(p + f.column_sort_order);
  if (f.column_code_page) col->code_page = GetU16(p + f.column_code_page);
  col->precision = p[f.column_precision];
  col->scale = p[f.column_scale];
  col->flags = p[f.column_flags];
  if (f.column_flags2) col->flags2 = p[f.column_flags2];
  col->fixed_offset = GetU16(p + f.column_fixed_offset);
  col->length = GetU16(p + f.column_length);
}

Status DecodeColumns(const Format& f, const Cursor& c, size_t* pos, TableDef* t) {
  t->layout.columns_offset = *pos;
  JET_RETURN_IF_ERROR(
      c.Need(*pos, static_cast<size_t>(t->column_count) * f.column_size, "the columns"));
  t->columns.resize(t->column_count);
  for (ColumnDef& col : t->columns) {
    DecodeColumn(f, c.at(*pos), &col);
    *pos += f.column_size;
  }
  t->layout.names_offset = *pos;
  for (ColumnDef& col : t->columns) JET_RETURN_IF_ERROR(ReadName(f, c, pos, &col.name));
  return Status::Ok();
}

Status DecodePhysicalIndexes(const Format& f, const Cursor& c, size_t* pos, TableDef* t) {
  t->layout.physical_offset = *pos;
  JET_RETURN_IF_ERROR(
      c.Need(*pos, t->physical_indexes.size() * f.physical_index_size, "the physical indexes"));
  for (uint32_t i = 0; i < t->physical_indexes.size(); ++i) {
    PhysicalIndex& ix = t->physical_indexes[i];
    const uint8_t* p = c.at(*pos);
    ix.number = i;
    for (size_t k = 0; k < f.index_max_columns; ++k) {
      const uint8_t* e = p + f.physical_index_columns + 3 * k;
      uint16_t num = GetU16(e);
      if (num == kUnusedColumn) continue;
      ix.columns.push_back({num, e[2]});
    }
    ix.usage_map = RowPointer::FromU32(GetU32(p + f.physical_index_map));
    ix.root_page = GetU32(p + f.physical_index_root);
    ix.flags = p[f.physical_index_flags];
    *pos += f.physical_index_size;
  }
  return Status::Ok();
}

Status DecodeLogicalIndexes(const Format& f, const Cursor& c, size_t* pos, TableDef* t) {
  t->layout.logical_offset = *pos;
  JET_RETURN_IF_ERROR(c.Need(*pos,
                             static_cast<size_t>(t->logical_index_count) * f.logical_index_size,
                             "the logical indexes"));
  t->logical_indexes.resize(t->logical_index_count);
  for (LogicalIndex& lx : t->logical_indexes) {
    const uint8_t* p = c.at(*pos);
    lx.number = GetU32(p + f.logical_index_number);
    lx.physical_index = GetU32(p + f.logical_index_physical);
    lx.rel_table_type = p[f.logical_index_rel_type];
    lx.rel_index_number = GetU32(p + f.logical_index_rel_index);
    lx.rel_table_page = GetU32(p + f.logical_index_rel_table);
    lx.cascade_updates = p[f.logical_index_cascade_updates];
    lx.cascade_deletes = p[f.logical_index_cascade_deletes];
    lx.kind = p[f.logical_index_kind];
    if (lx.physical_index >= t->physical_index_count)
      return DefError(*t, "logical index refers to physical index " +
                              std::to_string(lx.physical_index) + " of " +
                              std::to_string(t->physical_index_count));
    *pos += f.logical_index_size;
  }
  t->layout.logical_names_offset = *pos;
  for (LogicalIndex& lx : t->logical_indexes) JET_RETURN_IF_ERROR(ReadName(f, c, pos, &lx.name));
  return Status::Ok();
}

// Long-value columns' usage maps: (column number, owned map, free map)
// until an unused column number or the end of the bytes. Each entry names
// a long-value column of the definition once: an entry naming a column of
// another type is a definition whose bytes do not hold together.
Status DecodeLongValueMaps(const Cursor& c, size_t* pos, TableDef* t) {
  t->layout.long_value_maps_offset = *pos;
  while (c.Need(*pos, 2, "").ok()) {
    uint16_t num = GetU16(c.at(*pos));
    *pos += 2;
    if (num == kUnusedColumn) break;
    JET_RETURN_IF_ERROR(c.Need(*pos, 8, "a long-value usage map entry"));
    auto col = std::find_if(t->columns.begin(), t->columns.end(),
                            [num](const ColumnDef& c) { return c.number == num; });
    if (col == t->columns.end())
      return DefError(*t, "the long-value map list names column " + std::to_string(num) +
                              ", which the definition does not hold");
    if (!col->is_long_value() || col->has_long_value_maps)
      return DefError(*t, "the long-value map list names column \"" + col->name + "\" " +
                              (col->has_long_value_maps ? "twice" : "of another type"));
    col->has_long_value_maps = true;
    col->long_value_owned_map = RowPointer::FromU32(GetU32(c.at(*pos)));
    col->long_value_free_map = RowPointer::FromU32(GetU32(c.at(*pos) + 4));
    *pos += 8;
  }
  t->layout.end_offset = *pos;
  return Status::Ok();
}

// Column numbers are unique and every index names a column.
Status Validate(const TableDef& t) {
  for (const ColumnDef& col : t.columns) {
    for (const ColumnDef& other : t.columns)
      if (&other != &col && other.number == col.number)
        return DefError(t, "column number " + std::to_string(col.number) + " is used twice");
  }
  for (const PhysicalIndex& ix : t.physical_indexes)
    for (const IndexColumn& ic : ix.columns)
      if (!t.ColumnByNumber(ic.column_number))
        return DefError(t, "index on unknown column " + std::to_string(ic.column_number));
  return Status::Ok();
}

}  // namespace

Status TableDef::Decode(const Format& f, std::vector<uint8_t> bytes, TableDef* out) {
  TableDef t;
  t.bytes = std::move(bytes);
  t.page = out->page;
  t.pages = std::move(out->pages);
  const Cursor c(t.bytes, t.page);
  JET_RETURN_IF_ERROR(c.Need(0, f.tdef_header_end, "the header"));
  if (t.bytes[0] != static_cast<uint8_t>(PageType::kTableDef))
    return Status::Corrupt("page " + std::to_string(t.page) + " is not a table definition");
  DecodeHeader(f, t.bytes.data(), &t);
  // Counts are checked against the bytes before anything is allocated.
  size_t pos = f.tdef_header_end;
  JET_RETURN_IF_ERROR(DecodeIndexCounts(f, c, &pos, &t));
  JET_RETURN_IF_ERROR(DecodeColumns(f, c, &pos, &t));
  JET_RETURN_IF_ERROR(DecodePhysicalIndexes(f, c, &pos, &t));
  JET_RETURN_IF_ERROR(DecodeLogicalIndexes(f, c, &pos, &t));
  JET_RETURN_IF_ERROR(DecodeLongValueMaps(c, &pos, &t));
  JET_RETURN_IF_ERROR(Validate(t));
  *out = std::move(t);
  return Status::Ok();
}

namespace {

// Constants the platform writes in every Jet 4 definition, and the Jet 3
// column byte it always sets; nothing reads them back.
constexpr uint32_t kJet4DefinitionMagic = 0x0659;
constexpr uint32_t kJet4PhysicalIndexMagic = 0x0783;
constexpr size_t kJet4HeaderMagic = 12;
constexpr size_t kJet4HeaderOne = 24;
constexpr size_t kJet4EntryMagic = 0;  // physical and logical index entries
constexpr size_t kJet4ColumnMagic = 1;
constexpr size_t kJet3ColumnOne = 7;

// Appends `n` zero bytes and returns where they start.
uint8_t* Grow(std::vector<uint8_t>* b, size_t n) {
  const size_t at = b->size();
  b->resize(at + n, 0);
  return b->data() + at;
}

// Names are ASCII: Jet 4 stores them as UTF-16, Jet 3 as bytes.
void PutName(const Format& f, const std::string& name, std::vector<uint8_t>* out) {
  if (f.IsJet4()) {
    PutU16(Grow(out, 2), static_cast<uint16_t>(name.size() * 2));
    for (char c : name) {
      out->push_back(static_cast<uint8_t>(c));
      out->push_back(0);
    }
  } else {
    out->push_back(static_cast<uint8_t>(name.size()));
    out->insert(out->end(), name.begin(), name.end());
  }
}

// The header and the entry count of each physical index after it; the
// length field is set once the whole definition is known.
void EncodeHeader(const Format& f, const TableDef& t, std::vector<uint8_t>* out) {
  uint8_t* b = Grow(out, f.tdef_header_end);
  b[0] = static_cast<uint8_t>(PageType::kTableDef);
  b[1] = 0x01;
  if (f.IsJet4()) {
    PutU32(b + kJet4HeaderMagic, kJet4DefinitionMagic);
    PutU32(b + kJet4HeaderOne, 1);
  }
  PutU32(b + f.tdef_row_count, t.row_count);
  PutU32(b + f.tdef_autonumber, t.autonumber);
  b[f.tdef_table_type] = t.table_type;
  PutU16(b + f.tdef_max_columns, t.max_columns);
  PutU16(b + f.tdef_var_columns, t.var_column_count);
  PutU16(b + f.tdef_columns, static_cast<uint16_t>(t.columns.size()));
  PutU32(b + f.tdef_logical_indexes, static_cast<uint32_t>(t.logical_indexes.size()));
  PutU32(b + f.tdef_physical_indexes, static_cast<uint32_t>(t.physical_indexes.size()));
  PutU32(b + f.tdef_owned_map, t.owned_map.ToU32());
  PutU32(b + f.tdef_free_map, t.free_map.ToU32());
  for (const PhysicalIndex& ix : t.physical_indexes)
    PutU32(Grow(out, f.tdef_physical_count_size) + 4, ix.entry_count);
}

// A decimal column keeps its precision and scale where the others keep
// their collation.
void EncodeColumn(const Format& f, const ColumnDef& c, uint8_t* p) {
  p[f.column_type] = c.raw_type;
  if (f.IsJet4()) PutU32(p + kJet4ColumnMagic, kJet4DefinitionMagic);
  else p[kJet3ColumnOne] = 0x01;
  PutU16(p + f.column_number, c.number);
  PutU16(p + f.column_var_index, c.var_index);
  PutU16(p + f.column_row_index, c.row_index);
  if (c.type() == ColumnType::kDecimal) {
    p[f.column_precision] = c.precision;
    p[f.column_scale] = c.scale;
  } else {
    PutU16(p + f.column_sort_order, c.sort_order);
    if (f.column_code_page) PutU16(p + f.column_code_page, c.code_page);
  }
  p[f.column_flags] = c.flags;
  if (f.column_flags2) p[f.column_flags2] = c.flags2;
  PutU16(p + f.column_fixed_offset, c.fixed_offset);
  PutU16(p + f.column_length, c.length);
}

void EncodePhysicalIndex(const Format& f, const PhysicalIndex& ix, uint8_t* p) {
  if (f.IsJet4()) PutU32(p + kJet4EntryMagic, kJet4PhysicalIndexMagic);
  for (size_t k = 0; k < f.index_max_columns; ++k) {
    uint8_t* e = p + f.physical_index_columns + 3 * k;
    if (k < ix.columns.size()) {
      PutU16(e, ix.columns[k].column_number);
      e[2] = ix.columns[k].order;
    } else {
      PutU16(e, kUnusedColumn);
    }
  }
  PutU32(p + f.physical_index_map, ix.usage_map.ToU32());
  PutU32(p + f.physical_index_root, ix.root_page);
  p[f.physical_index_flags] = ix.flags;
}

void EncodeLogicalIndex(const Format& f, const LogicalIndex& lx, uint8_t* p) {
  if (f.IsJet4()) PutU32(p + kJet4EntryMagic, kJet4DefinitionMagic);
  PutU32(p + f.logical_index_number, lx.number);
  PutU32(p + f.logical_index_physical, lx.physical_index);
  p[f.logical_index_rel_type] = lx.rel_table_type;
  PutU32(p + f.logical_index_rel_index, lx.rel_index_number);
  PutU32(p + f.logical_index_rel_table, lx.rel_table_page);
  p[f.logical_index_cascade_updates] = lx.cascade_updates;
  p[f.logical_index_cascade_deletes] = lx.cascade_deletes;
  p[f.logical_index_kind] = lx.kind;
}

// One entry per column with usage maps, closed by an unused column number.
void EncodeLongValueMaps(const TableDef& t, std::vector<uint8_t>* out) {
  for (const ColumnDef& c : t.columns) {
    if (!c.has_long_value_maps) continue;
    uint8_t* e = Grow(out, kLongValueMapEntrySize);
    PutU16(e, c.number);
    PutU32(e + kLongValueMapEntryOwned, c.long_value_owned_map.ToU32());
    PutU32(e + kLongValueMapEntryFree, c.long_value_free_map.ToU32());
  }
  PutU16(Grow(out, 2), kUnusedColumn);
}

}  // namespace

std::vector<uint8_t> TableDef::Encode(const Format& f) const {
  std::vector<uint8_t> b;
  EncodeHeader(f, *this, &b);
  for (const ColumnDef& c : columns) EncodeColumn(f, c, Grow(&b, f.column_size));
  for (const ColumnDef& c : columns) PutName(f, c.name, &b);
  for (const PhysicalIndex& ix : physical_indexes)
    EncodePhysicalIndex(f, ix, Grow(&b, f.physical_index_size));
  for (const LogicalIndex& lx : logical_indexes)
    EncodeLogicalIndex(f, lx, Grow(&b, f.logical_index_size));
  for (const LogicalIndex& lx : logical_indexes) PutName(f, lx.name, &b);
  EncodeLongValueMaps(*this, &b);
  PutU32(&b[f.tdef_length], static_cast<uint32_t>(b.size()));
  return b;
}

size_t TableDefPageCount(const Format& f, size_t length) {
  const size_t ps = f.page_size;
  if (length <= ps) return 1;
  const size_t per_page = ps - kTableDefPageHeader;
  return 1 + (length - ps + per_page - 1) / per_page;
}

std::vector<std::vector<uint8_t>> TableDefToPages(const Format& f,
                                                  const std::vector<uint8_t>& bytes,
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

std::vector<const ColumnDef*> TableDef::ColumnsInOrder() const {
  std::vector<const ColumnDef*> v;
  v.reserve(columns.size());
  for (const auto& c : columns) v.push_back(&c);
  std::stable_sort(v.begin(), v.end(),
                   [](const ColumnDef* a, const ColumnDef* b) { return a->number < b->number; });
  return v;
}

const ColumnDef* TableDef::FindColumn(const std::string& name) const {
  for (const auto& c : columns)
    if (c.name == name) return &c;
  return nullptr;
}

const ColumnDef* TableDef::ColumnByNumber(uint16_t number) const {
  for (const auto& c : columns)
    if (c.number == number) return &c;
  return nullptr;
}

std::string TableDef::IndexName(const std::string& table, size_t index) const {
  for (const LogicalIndex& li : logical_indexes)
    if (li.physical_index == index) return table + "." + li.name;
  return table + ".#" + std::to_string(index);
}

Status TableDef::WithoutPhysicalIndexes(const Format& f, const std::vector<bool>& drop,
                                        TableDef* out) const {
  if (drop.size() != physical_indexes.size())
    return Status::Internal("one flag per physical index is needed to drop indexes");
  constexpr uint32_t kDropped = UINT32_MAX;
  std::vector<uint32_t> renumbered(physical_indexes.size());
  uint32_t kept = 0;
  for (size_t i = 0; i < drop.size(); ++i) renumbered[i] = drop[i] ? kDropped : kept++;
  const auto from = [&](size_t begin, size_t end) {
    return std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(begin),
                                bytes.begin() + static_cast<std::ptrdiff_t>(end));
  };
  const auto append = [](std::vector<uint8_t>* to, const std::vector<uint8_t>& part) {
    to->insert(to->end(), part.begin(), part.end());
  };
  std::vector<uint8_t> b = from(0, f.tdef_header_end);
  for (size_t i = 0; i < drop.size(); ++i) {
    const size_t at = f.tdef_header_end + i * f.tdef_physical_count_size;
    if (!drop[i]) append(&b, from(at, at + f.tdef_physical_count_size));
  }
  append(&b, from(layout.columns_offset, layout.physical_offset));
  for (size_t i = 0; i < drop.size(); ++i) {
    const size_t at = layout.physical_offset + i * f.physical_index_size;
    if (!drop[i]) append(&b, from(at, at + f.physical_index_size));
  }
  uint32_t logical_kept = 0;
  for (size_t i = 0; i < logical_indexes.size(); ++i) {
    const uint32_t physical = renumbered[logical_indexes[i].physical_index];
    if (physical == kDropped) continue;
    const size_t at = layout.logical_offset + i * f.logical_index_size;
    append(&b, from(at, at + f.logical_index_size));
    PutU32(&b[b.size() - f.logical_index_size + f.logical_index_physical], physical);
    ++logical_kept;
  }
  size_t name_at = layout.logical_names_offset;
  for (const LogicalIndex& lx : logical_indexes) {
    const size_t len = f.IsJet4() ? GetU16(&bytes[name_at]) : bytes[name_at];
    const size_t end = name_at + f.name_length_size + len;
    if (renumbered[lx.physical_index] != kDropped) append(&b, from(name_at, end));
    name_at = end;
  }
  append(&b, from(layout.long_value_maps_offset, bytes.size()));
  PutU32(&b[f.tdef_logical_indexes], logical_kept);
  PutU32(&b[f.tdef_physical_indexes], kept);
  const size_t cut = bytes.size() - b.size();
  PutU32(&b[f.tdef_length],
         declared_length > cut ? static_cast<uint32_t>(declared_length - cut) : 0);
  out->page = page;
  out->pages = pages;
  return Decode(f, std::move(b), out);
}

Status TableDef::WithoutRelationships(const Format& f, const std::vector<bool>& cut,
                                      TableDef* out) const {
  if (cut.size() != logical_indexes.size())
    return Status::Internal("one flag per logical index is needed to cut relationships");
  std::vector<uint8_t> b = bytes;
  for (size_t i = 0; i < cut.size(); ++i) {
    if (!cut[i]) continue;
    uint8_t* p = &b[layout.logical_offset + i * f.logical_index_size];
    p[f.logical_index_rel_type] = 0;
    PutU32(p + f.logical_index_rel_index, 0xffffffffu);
    PutU32(p + f.logical_index_rel_table, 0);
    p[f.logical_index_cascade_updates] = kNoCascade;
    p[f.logical_index_cascade_deletes] = kNoCascade;
    if (p[f.logical_index_kind] == kIndexKindForeign) p[f.logical_index_kind] = 0;
  }
  out->page = page;
  out->pages = pages;
  return Decode(f, std::move(b), out);
}

}  // namespace jet
