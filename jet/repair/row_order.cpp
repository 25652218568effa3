#include "jet/repair/row_order.h"

#include <algorithm>
#include <string>

#include "jet/base/coding.h"
#include "jet/format/data_page.h"
#include "jet/format/index_page.h"
#include "jet/format/row.h"
#include "jet/read/index_reader.h"
#include "jet/read/row_fetch.h"

namespace jet {

namespace {}  // namespace

Status ForEachRowInWriteOrder(Pager* pager, const TableDef& table, const LiveRowFn& fn,
                              UnkeyedRows unkeyed) {
  const PhysicalIndex* key = nullptr;
  for (const LogicalIndex& li : table.logical_indexes)
    if (li.primary() && li.physical_index < table.physical_indexes.size())
      key = &table.physical_indexes[li.physical_index];
  if (!key) return ForEachLiveRow(pager, table, ForeignPage::kRefuse, fn);
  const std::string name = "primary key of table at " + DescribePage(table.page);
  IndexWalker walker = WalkIndex(pager, table.page, key->root_page, name);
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
  if (unkeyed == UnkeyedRows::kNone && !key->ignore_nulls()) return Status::Ok();
  // The rest in page order; every named row must turn up as a live row.
  size_t matched = 0;
  JET_RETURN_IF_ERROR(ForEachLiveRow(
      pager, table, ForeignPage::kRefuse, [&](RowPointer p, const uint8_t* row, size_t n) {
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
