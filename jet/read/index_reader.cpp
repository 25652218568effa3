#include "jet/read/index_reader.h"

#include <utility>
#include <vector>

namespace jet {

IndexWalker WalkIndex(Pager* pager, uint32_t table_page, uint32_t root_page, std::string name) {
  IndexPageSource pages = [pager](uint32_t n, std::vector<uint8_t>* out) -> Status {
    PageRef ref;
    JET_RETURN_IF_ERROR(pager->Get(n, &ref));
    out->assign(ref->data(), ref->data() + ref->size());
    return Status::Ok();
  };
  return IndexWalker(pager->format(), std::move(pages), pager->page_count(), table_page, root_page,
                     std::move(name));
}

}  // namespace jet
