// The catalog: the system table of objects (its definition is always page
// 2). A local table's id is the page number of its definition.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "jet/base/status.h"
#include "jet/format/format.h"
#include "jet/format/table_def.h"

namespace jet {

class Pager;
class RowView;

inline constexpr int16_t kObjectTypeTable = 1;
inline constexpr uint32_t kObjectFlagsSystem = 0x80000002;

struct CatalogEntry {
  int32_t id = 0;
  int32_t parent_id = 0;
  std::string name;
  int16_t type = 0;  // as stored
  uint32_t flags = 0;
  RowPointer row;  // where the entry is stored

  int16_t object_type() const { return static_cast<int16_t>(type & 0x7f); }
  bool is_table() const { return object_type() == kObjectTypeTable; }
  bool is_system() const { return (flags & kObjectFlagsSystem) != 0; }
  uint32_t table_page() const { return static_cast<uint32_t>(id) & 0x00ffffff; }
};

// Reads catalog entries from rows of the catalog table, the one place that
// knows which columns an entry is made of.
class CatalogRowReader {
 public:
  // Finds the columns in the catalog's definition (kept, with the pager,
  // for the reader's life); kCorrupt when one is missing.
  Status Init(Pager* pager, const TableDef* definition);
  // The entry a row of the catalog holds, stored at `at`.
  Status Read(const RowView& row, RowPointer at, CatalogEntry* out);

 private:
  Pager* pager_ = nullptr;
  const ColumnDef* id_ = nullptr;
  const ColumnDef* parent_ = nullptr;
  const ColumnDef* name_ = nullptr;
  const ColumnDef* type_ = nullptr;
  const ColumnDef* flags_ = nullptr;
};

struct Catalog {
  TableDef definition;                // of the catalog table itself
  std::vector<CatalogEntry> entries;  // in storage order

  static Status Read(Pager* pager, Catalog* out);
  // Local tables (system tables too when asked), in storage order.
  std::vector<const CatalogEntry*> Tables(bool include_system) const;
  // A local table by name: exact match first, then ignoring ASCII case.
  const CatalogEntry* FindTable(const std::string& name) const;
};

// Definition pages of every local table the catalog lists (the catalog's
// own included), sorted; a page outside the file is kCorrupt.
Status ListTablePages(Pager* pager, std::vector<uint32_t>* out);
// The same of a catalog already read, in a file of `page_count` pages.
Status TablePagesOf(const Catalog& catalog, uint32_t page_count, std::vector<uint32_t>* out);

}  // namespace jet
