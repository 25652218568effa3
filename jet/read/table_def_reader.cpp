#include "jet/read/table_def_reader.h"

#include <unordered_set>

#include "jet/base/coding.h"
#include "jet/read/pager.h"

namespace jet {

Status ReadTableDef(Pager* pager, uint32_t first, TableDef* out) {
  const Format& f = pager->format();
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> pages;
  std::unordered_set<uint32_t> seen;
  uint32_t page_no = first;
  while (page_no != 0) {
    if (!seen.insert(page_no).second)
      return Status::Corrupt("table definition at page " + std::to_string(first) +
                             ": its page chain loops at page " + std::to_string(page_no));
    PageRef page;
    JET_RETURN_IF_ERROR(pager->Get(page_no, &page));
    const uint8_t* d = page->data();
    if (d[0] != static_cast<uint8_t>(PageType::kTableDef))
      return Status::Corrupt("table definition at page " + std::to_string(first) + ": page " +
                             std::to_string(page_no) + " is not a definition page (type " +
                             std::to_string(d[0]) + ")");
    pages.push_back(page_no);
    if (bytes.empty()) bytes.assign(d, d + page->size());
    else bytes.insert(bytes.end(), d + kTableDefPageHeader, d + page->size());
    page_no = GetU32(d + f.tdef_next_page);
  }
  TableDef t;
  t.page = first;
  t.pages = std::move(pages);
  JET_RETURN_IF_ERROR(TableDef::Decode(f, std::move(bytes), &t));
  *out = std::move(t);
  return Status::Ok();
}

}  // namespace jet
