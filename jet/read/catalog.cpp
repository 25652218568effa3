#include "jet/read/catalog.h"

#include <algorithm>

#include "jet/format/row.h"
#include "jet/read/pager.h"
#include "jet/read/table_def_reader.h"
#include "jet/read/table_reader.h"
#include "jet/read/value.h"

namespace jet {

Status CatalogRowReader::Init(Pager* pager, const TableDef* definition) {
  pager_ = pager;
  id_ = definition->FindColumn("Id");
  parent_ = definition->FindColumn("ParentId");
  name_ = definition->FindColumn("Name");
  type_ = definition->FindColumn("Type");
  flags_ = definition->FindColumn("Flags");
  if (!id_ || !parent_ || !name_ || !type_ || !flags_)
    return Status::Corrupt("the object table lacks a required column");
  return Status::Ok();
}

Status CatalogRowReader::Read(const RowView& row, RowPointer at, CatalogEntry* out) {
  ValueDecoder dec(pager_, pager_->header().code_page);
  Field f;
  Value v;
  auto get = [&](const ColumnDef* col) -> Status {
    JET_RETURN_IF_ERROR(row.GetField(*col, &f));
    return dec.Decode(*col, f, &v);
  };
  CatalogEntry e;
  e.row = at;
  JET_RETURN_IF_ERROR(get(id_));
  if (v.kind == Value::Kind::kInteger) e.id = static_cast<int32_t>(v.integer);
  JET_RETURN_IF_ERROR(get(parent_));
  if (v.kind == Value::Kind::kInteger) e.parent_id = static_cast<int32_t>(v.integer);
  JET_RETURN_IF_ERROR(get(name_));
  if (v.kind == Value::Kind::kText) e.name = v.bytes;
  JET_RETURN_IF_ERROR(get(type_));
  if (v.kind == Value::Kind::kInteger) e.type = static_cast<int16_t>(v.integer);
  JET_RETURN_IF_ERROR(get(flags_));
  if (v.kind == Value::Kind::kInteger) e.flags = static_cast<uint32_t>(v.integer);
  *out = std::move(e);
  return Status::Ok();
}

Status Catalog::Read(Pager* pager, Catalog* out) {
  const char* const where = "catalog unreadable";
  Catalog c;
  JET_RETURN_IF_ERROR_CTX(ReadTableDef(pager, kCatalogPage, &c.definition), where);
  CatalogRowReader rows;
  JET_RETURN_IF_ERROR_CTX(rows.Init(pager, &c.definition), where);
  // Maps may keep marking pages the catalog gave up.
  TableReader reader(pager, &c.definition, ForeignPage::kSkip);
  for (;;) {
    bool has_row = false;
    JET_RETURN_IF_ERROR_CTX(reader.Next(&has_row), where);
    if (!has_row) break;
    CatalogEntry e;
    JET_RETURN_IF_ERROR_CTX(rows.Read(reader.row(), reader.pointer(), &e), where);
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

Status ListTablePages(Pager* pager, std::vector<uint32_t>* out) {
  Catalog catalog;
  JET_RETURN_IF_ERROR(Catalog::Read(pager, &catalog));
  return TablePagesOf(catalog, pager->page_count(), out);
}

Status TablePagesOf(const Catalog& catalog, uint32_t page_count, std::vector<uint32_t>* out) {
  std::vector<uint32_t> pages{kCatalogPage};
  for (const CatalogEntry* e : catalog.Tables(true)) {
    const uint32_t page = e->table_page();
    if (static_cast<uint32_t>(e->id) != page || page == 0 || page >= page_count)
      return Status::Corrupt("catalog entry " + e->name + " names table page " +
                             std::to_string(e->id) + " outside the file");
    pages.push_back(page);
  }
  std::sort(pages.begin(), pages.end());
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  *out = std::move(pages);
  return Status::Ok();
}

}  // namespace jet
