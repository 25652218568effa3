#include "jet/read/catalog.h"

#include "jet/read/pager.h"
#include "jet/read/table_reader.h"
#include "jet/read/value.h"
#include "jet/read/table_def_reader.h"

namespace jet {

Status Catalog::Read(Pager* pager, Catalog* out) {
  Catalog c;
  Status s = ReadTableDef(pager, kCatalogPage, &c.definition);
  if (!s.ok()) return Status::Corrupt("catalog unreadable: " + s.message());
  const ColumnDef* id = c.definition.FindColumn("Id");
  const ColumnDef* parent = c.definition.FindColumn("ParentId");
  const ColumnDef* name = c.definition.FindColumn("Name");
  const ColumnDef* type = c.definition.FindColumn("Type");
  const ColumnDef* flags = c.definition.FindColumn("Flags");
  if (!id || !parent || !name || !type || !flags)
    return Status::Corrupt("catalog unreadable: the object table lacks a required column");
  TableReader reader(pager, &c.definition);
  ValueDecoder dec(pager, pager->header().code_page);
  Value v;
  Field f;
  for (;;) {
    bool has_row = false;
    s = reader.Next(&has_row);
    if (!s.ok()) return Status::Corrupt("catalog unreadable: " + s.message());
    if (!has_row) break;
    CatalogEntry e;
    e.row = reader.pointer();
    auto get = [&](const ColumnDef* col) -> Status {
      JET_RETURN_IF_ERROR(reader.row().GetField(*col, &f));
      return dec.Decode(*col, f, &v);
    };
    s = get(id);
    if (s.ok() && v.kind == Value::Kind::kInteger) e.id = static_cast<int32_t>(v.integer);
    if (s.ok()) s = get(parent);
    if (s.ok() && v.kind == Value::Kind::kInteger) e.parent_id = static_cast<int32_t>(v.integer);
    if (s.ok()) s = get(name);
    if (s.ok() && v.kind == Value::Kind::kText) e.name = v.bytes;
    if (s.ok()) s = get(type);
    if (s.ok() && v.kind == Value::Kind::kInteger) e.type = static_cast<int16_t>(v.integer);
    if (s.ok()) s = get(flags);
    if (s.ok() && v.kind == Value::Kind::kInteger) e.flags = static_cast<uint32_t>(v.integer);
    if (!s.ok()) return Status::Corrupt("catalog unreadable: " + s.message());
    c.entries.push_back(std::move(e));
  }
  *out = std::move(c);
  return Status::Ok();
}

std::vector<const CatalogEntry*> Catalog::Tables(bool include_system) const {
  std::vector<const CatalogEntry*> v;
  for (const auto& e : entries)
    if (e.is_table() && (include_system || !e.is_system())) v.push_back(&e);
  return v;
}

const CatalogEntry* Catalog::FindTable(const std::string& name) const {
  for (const auto& e : entries)
    if (e.is_table() && e.name == name) return &e;
  auto lower = [](std::string s) {
    for (auto& ch : s)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return s;
  };
  const std::string want = lower(name);
  for (const auto& e : entries)
    if (e.is_table() && lower(e.name) == want) return &e;
  return nullptr;
}

}  // namespace jet
