#include "jet/format/table_def.h"

#include <algorithm>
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

Status TableDef::Decode(const Format& f, std::vector<uint8_t> bytes, TableDef* out) {
  TableDef t;
  t.bytes = std::move(bytes);
  t.page = out->page;
  t.pages = std::move(out->pages);
  const Cursor c(t.bytes, t.page);
  JET_RETURN_IF_ERROR(c.Need(0, f.tdef_header_end, "the header"));
  const uint8_t* b = t.bytes.data();
  if (b[0] != static_cast<uint8_t>(PageType::kTableDef))
    return Status::Corrupt("page " + std::to_string(t.page) + " is not a table definition");
  t.declared_length = GetU32(b + f.tdef_length);
  t.row_count = GetU32(b + f.tdef_row_count);
  t.autonumber = GetU32(b + f.tdef_autonumber);
  t.table_type = b[f.tdef_table_type];
  t.max_columns = GetU16(b + f.tdef_max_columns);
  t.var_column_count = GetU16(b + f.tdef_var_columns);
  t.column_count = GetU16(b + f.tdef_columns);
  t.logical_index_count = GetU32(b + f.tdef_logical_indexes);
  t.physical_index_count = GetU32(b + f.tdef_physical_indexes);
  t.owned_map = RowPointer::FromU32(GetU32(b + f.tdef_owned_map));
  t.free_map = RowPointer::FromU32(GetU32(b + f.tdef_free_map));

  // Counts are checked against the bytes before anything is allocated.
  size_t pos = f.tdef_header_end;
  JET_RETURN_IF_ERROR(c.Need(pos, static_cast<size_t>(t.physical_index_count) * f.tdef_physical_count_size,
                             "the index counts"));
  std::vector<uint32_t> entry_counts(t.physical_index_count);
  for (uint32_t i = 0; i < t.physical_index_count; ++i) {
    entry_counts[i] = GetU32(b + pos + 4);
    pos += f.tdef_physical_count_size;
  }

  t.layout.columns_offset = pos;
  JET_RETURN_IF_ERROR(c.Need(pos, static_cast<size_t>(t.column_count) * f.column_size, "the columns"));
  t.columns.resize(t.column_count);
  uint16_t var_seen = 0;
  for (auto& col : t.columns) {
    const uint8_t* p = b + pos;
    col.raw_type = p[f.column_type];
    col.number = GetU16(p + f.column_number);
    col.var_index = GetU16(p + f.column_var_index);
    col.row_index = GetU16(p + f.column_row_index);
    col.sort_order = GetU16(p + f.column_sort_order);
    if (f.column_code_page) col.code_page = GetU16(p + f.column_code_page);
    col.precision = p[f.column_precision];
    col.scale = p[f.column_scale];
    col.flags = p[f.column_flags];
    if (f.column_flags2) col.flags2 = p[f.column_flags2];
    col.fixed_offset = GetU16(p + f.column_fixed_offset);
    col.length = GetU16(p + f.column_length);
    if (!col.fixed()) ++var_seen;
    pos += f.column_size;
  }
  (void)var_seen;
  t.layout.names_offset = pos;
  for (auto& col : t.columns) JET_RETURN_IF_ERROR(ReadName(f, c, &pos, &col.name));

  t.layout.physical_offset = pos;
  JET_RETURN_IF_ERROR(c.Need(pos, static_cast<size_t>(t.physical_index_count) * f.physical_index_size,
                             "the physical indexes"));
  t.physical_indexes.resize(t.physical_index_count);
  for (uint32_t i = 0; i < t.physical_index_count; ++i) {
    PhysicalIndex& ix = t.physical_indexes[i];
    const uint8_t* p = b + pos;
    ix.number = i;
    ix.entry_count = entry_counts[i];
    for (size_t k = 0; k < f.index_max_columns; ++k) {
      const uint8_t* e = p + f.physical_index_columns + 3 * k;
      uint16_t num = GetU16(e);
      if (num == kUnusedColumn) continue;
      ix.columns.push_back({num, e[2]});
    }
    ix.usage_map = RowPointer::FromU32(GetU32(p + f.physical_index_map));
    ix.root_page = GetU32(p + f.physical_index_root);
    ix.flags = p[f.physical_index_flags];
    pos += f.physical_index_size;
  }

  t.layout.logical_offset = pos;
  JET_RETURN_IF_ERROR(c.Need(pos, static_cast<size_t>(t.logical_index_count) * f.logical_index_size,
                             "the logical indexes"));
  t.logical_indexes.resize(t.logical_index_count);
  for (auto& lx : t.logical_indexes) {
    const uint8_t* p = b + pos;
    lx.number = GetU32(p + f.logical_index_number);
    lx.physical_index = GetU32(p + f.logical_index_physical);
    lx.rel_table_type = p[f.logical_index_rel_type];
    lx.rel_index_number = GetU32(p + f.logical_index_rel_index);
    lx.rel_table_page = GetU32(p + f.logical_index_rel_table);
    lx.cascade_updates = p[f.logical_index_cascade_updates];
    lx.cascade_deletes = p[f.logical_index_cascade_deletes];
    lx.kind = p[f.logical_index_kind];
    if (lx.physical_index >= t.physical_index_count)
      return Status::Corrupt("table definition at page " + std::to_string(t.page) +
                             ": logical index refers to physical index " +
                             std::to_string(lx.physical_index) + " of " +
                             std::to_string(t.physical_index_count));
    pos += f.logical_index_size;
  }
  t.layout.logical_names_offset = pos;
  for (auto& lx : t.logical_indexes) JET_RETURN_IF_ERROR(ReadName(f, c, &pos, &lx.name));

  // Long-value columns' usage maps: (column number, owned map, free map)
  // until an unused column number.
  t.layout.long_value_maps_offset = pos;
  while (c.Need(pos, 2, "").ok()) {
    uint16_t num = GetU16(b + pos);
    pos += 2;
    if (num == kUnusedColumn) break;
    JET_RETURN_IF_ERROR(c.Need(pos, 8, "a long-value usage map entry"));
    for (auto& col : t.columns) {
      if (col.number != num) continue;
      col.has_long_value_maps = true;
      col.long_value_owned_map = RowPointer::FromU32(GetU32(b + pos));
      col.long_value_free_map = RowPointer::FromU32(GetU32(b + pos + 4));
    }
    pos += 8;
  }
  t.layout.end_offset = pos;

  // Column layout must fit a row.
  for (const auto& col : t.columns) {
    for (const auto& other : t.columns)
      if (&other != &col && other.number == col.number)
        return Status::Corrupt("table definition at page " + std::to_string(t.page) +
                               ": column number " + std::to_string(col.number) + " is used twice");
  }
  for (const auto& ix : t.physical_indexes)
    for (const auto& ic : ix.columns)
      if (!t.ColumnByNumber(ic.column_number))
        return Status::Corrupt("table definition at page " + std::to_string(t.page) +
                               ": index on unknown column " + std::to_string(ic.column_number));
  *out = std::move(t);
  return Status::Ok();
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
  PutU32(&b[f.tdef_length], declared_length > cut ? static_cast<uint32_t>(declared_length - cut) : 0);
  out->page = page;
  out->pages = pages;
  return Decode(f, std::move(b), out);
}

}  // namespace jet
