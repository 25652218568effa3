#include "jet/compact/row_order.h"

#include <algorithm>
#include <string>

#include "jet/base/coding.h"
#include "jet/format/data_page.h"
#include "jet/format/index_page.h"
#include "jet/format/row.h"
#include "jet/format/usage_map.h"
#include "jet/read/catalog.h"
#include "jet/read/row_fetch.h"
#include "jet/read/table_def_reader.h"
#include "jet/read/usage_map_reader.h"

namespace jet {

namespace {
std::string PageText(uint32_t p) { return "page " + std::to_string(p); }
}  // namespace

// ------------------------------------------------------------ catalog

Status ListTablePages(Pager* pager, std::vector<uint32_t>* out) {
  Catalog catalog;
  JET_RETURN_IF_ERROR(Catalog::Read(pager, &catalog));
  std::vector<uint32_t> pages{kCatalogPage};
  for (const CatalogEntry* e : catalog.Tables(true)) {
    uint32_t page = e->table_page();
    if (static_cast<uint32_t>(e->id) != page || page == 0 || page >= pager->page_count())
      return Status::Corrupt("catalog entry " + e->name + " names table page " +
                             std::to_string(e->id) + " outside the file");
    pages.push_back(page);
  }
  std::sort(pages.begin(), pages.end());
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  *out = std::move(pages);
  return Status::Ok();
}

// ------------------------------------------------------------ live rows

namespace {

// The data pages a table owns, checked to be data pages of that table.
Status TableDataPages(Pager* pager, const TableDef& table, std::vector<uint32_t>* pages,
                      std::vector<uint32_t>* long_value_pages) {
  UsageMap map;
  JET_RETURN_IF_ERROR(ReadUsageMap(pager, table.owned_map, &map));
  std::vector<uint32_t> all;
  JET_RETURN_IF_ERROR(MappedPages(pager, map, &all));
  for (uint32_t p : all) {
    PageRef ref;
    JET_RETURN_IF_ERROR(pager->Get(p, &ref));
    const uint8_t type = ref->data()[0];
    const uint32_t owner = GetU32(ref->data() + pager->format().data_owner);
    if (type == static_cast<uint8_t>(PageType::kData) && owner == table.page) {
      pages->push_back(p);
    } else if (type == static_cast<uint8_t>(PageType::kData) && owner == kLongValueOwner) {
      if (long_value_pages) long_value_pages->push_back(p);
    } else {
      return Status::Unsupported("table at " + PageText(table.page) + " lists " + PageText(p) +
                                 " (type " + std::to_string(type) +
                                 ") in its usage map, which is not one of its data pages");
    }
  }
  return Status::Ok();
}

}  // namespace

Status ForEachLiveRow(Pager* pager, const TableDef& table, const LiveRowFn& fn) {
  std::vector<uint32_t> pages;
  JET_RETURN_IF_ERROR(TableDataPages(pager, table, &pages, nullptr));
  for (uint32_t p : pages) {
    PageRef ref;
    JET_RETURN_IF_ERROR(pager->Get(p, &ref));
    DataPage dp;
    JET_RETURN_IF_ERROR(DataPage::Decode(pager->format(), *ref, &dp));
    if (dp.row_count() > kRowNumbers)
      return Status::Corrupt(PageText(p) + " has more rows than a row number can name");
    for (uint16_t i = 0; i < dp.row_count(); ++i) {
      RowSlot slot;
      JET_RETURN_IF_ERROR(dp.Slot(i, &slot));
      if (slot.deleted() || slot.lookup()) continue;
      RowPointer ptr{p, static_cast<uint8_t>(i)};
      if (slot.moved()) {
        RowLocation loc;
        JET_RETURN_IF_ERROR(FetchRow(pager, ptr, &loc));
        if (!loc.slot.lookup())
          return Status::Corrupt(DescribeRow(ptr) + " points to a row that is not a moved row");
        DataPage target;
        JET_RETURN_IF_ERROR(DataPage::Decode(pager->format(), *loc.page, &target));
        if (target.owner() != table.page)
          return Status::Corrupt(DescribeRow(ptr) + " points into another table's page");
        JET_RETURN_IF_ERROR(fn(ptr, loc.data(), loc.size()));
      } else {
        JET_RETURN_IF_ERROR(fn(ptr, ref->data() + slot.start, slot.size()));
      }
    }
  }
  return Status::Ok();
}

Status ForEachRowInWriteOrder(Pager* pager, const TableDef& table, const LiveRowFn& fn) {
  const PhysicalIndex* key = nullptr;
  for (const LogicalIndex& li : table.logical_indexes)
    if (li.primary() && li.physical_index < table.physical_indexes.size())
      key = &table.physical_indexes[li.physical_index];
  if (!key) return ForEachLiveRow(pager, table, fn);
  const std::string name = "primary key of table at " + PageText(table.page);
  IndexPageSource source = [pager](uint32_t n, std::vector<uint8_t>* out) -> Status {
    PageRef ref;
    JET_RETURN_IF_ERROR(pager->Get(n, &ref));
    out->assign(ref->data(), ref->data() + ref->size());
    return Status::Ok();
  };
  IndexWalker walker(pager->format(), source, pager->page_count(), table.page, key->root_page,
                     name);
  std::vector<uint32_t> named;  // rows the index names, sorted afterwards
  for (;;) {
    IndexEntry e;
    bool done = false;
    JET_RETURN_IF_ERROR(walker.Next(&e, &done));
    if (done) break;
    RowLocation loc;
    JET_RETURN_IF_ERROR(FetchRow(pager, e.row, &loc));
    if (GetU32(loc.page->data() + pager->format().data_owner) != table.page)
      return Status::Corrupt(name + ": " + DescribeRow(e.row) + " is not a row of the table");
    named.push_back(e.row.ToU32());
    JET_RETURN_IF_ERROR(fn(e.row, loc.data(), loc.size()));
  }
  std::sort(named.begin(), named.end());
  if (std::adjacent_find(named.begin(), named.end()) != named.end())
    return Status::Corrupt(name + " names a row twice");
  // The rest in page order; every named row must turn up as a live row.
  size_t matched = 0;
  JET_RETURN_IF_ERROR(ForEachLiveRow(pager, table, [&](RowPointer p, const uint8_t* row, size_t n) {
    if (std::binary_search(named.begin(), named.end(), p.ToU32())) {
      ++matched;
      return Status::Ok();
    }
    return fn(p, row, n);
  }));
  if (matched != named.size())
    return Status::Corrupt(name + " names rows that are not live rows of the table");
  return Status::Ok();
}

}  // namespace jet
