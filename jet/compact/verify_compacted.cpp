#include "jet/compact/verify_compacted.h"

#include <cstring>
#include <string>

#include "jet/base/coding.h"
#include "jet/compact/row_order.h"
#include "jet/format/index_page.h"
#include "jet/format/long_value.h"
#include "jet/read/catalog.h"
#include "jet/read/long_value_reader.h"
#include "jet/read/table_def_reader.h"
#include "jet/read/table_reader.h"

namespace jet {

namespace {

std::string PageText(uint32_t p) { return "page " + std::to_string(p); }

// Compares one table's live rows in source and copy: the source's in the
// order the writer wrote them, the copy's in page order.
Status CompareTable(Pager* source, Pager* copy, const TableDef& a, const TableDef& b) {
  const std::string where = "table at " + PageText(a.page);
  if (a.columns.size() != b.columns.size())
    return Status::Mismatch(where + ": column count differs in the copy");
  std::vector<const ColumnDef*> lv;
  for (const ColumnDef& c : a.columns)
    if (c.is_long_value()) lv.push_back(&c);
  TableReader rb(copy, &b, ForeignPage::kSkip);
  std::vector<uint8_t> ma, mb;
  std::string va, vb;
  uint64_t n = 0;
  Status s = ForEachRowInWriteOrder(source, a, [&](RowPointer, const uint8_t* row, size_t size) {
    bool hb = false;
    Status sb = rb.Next(&hb);
    if (!sb.ok()) return Status::Mismatch(where + ": copy unreadable: " + sb.message());
    if (!hb)
      return Status::Mismatch(where + ": copy holds fewer rows than the source (" +
                              std::to_string(n) + " matched)");
    ma.assign(row, row + size);
    mb.assign(rb.row_data(), rb.row_data() + rb.row_size());
    if (ma.size() != mb.size())
      return Status::Mismatch(where + ": row " + std::to_string(n) + " differs in size");
    if (!lv.empty()) {
      RowView view;
      JET_RETURN_IF_ERROR(view.Decode(source->format(), a, ma.data(), ma.size()));
      for (const ColumnDef* c : lv) {
        Field fa, fb;
        JET_RETURN_IF_ERROR(view.GetField(*c, &fa));
        JET_RETURN_IF_ERROR(rb.row().GetField(*c, &fb));
        if (fa.is_null != fb.is_null || fa.size != fb.size)
          return Status::Mismatch(where + ": row " + std::to_string(n) + " column " + c->name +
                                  " differs");
        if (fa.is_null || fa.size < kLongValueRefSize) continue;
        JET_RETURN_IF_ERROR(ReadLongValue(source, fa.data, fa.size, &va));
        Status sl = ReadLongValue(copy, fb.data, fb.size, &vb);
        if (!sl.ok())
          return Status::Mismatch(where + ": long value unreadable in copy: " + sl.message());
        if (va != vb)
          return Status::Mismatch(where + ": row " + std::to_string(n) + " column " + c->name +
                                  " has a different long value");
        // The pointer is the one thing allowed to differ.
        size_t off = static_cast<size_t>(fa.data - ma.data()) + 4;
        std::memset(&ma[off], 0, 4);
        std::memset(&mb[off], 0, 4);
      }
    }
    if (ma != mb)
      return Status::Mismatch(where + ": row " + std::to_string(n) + " differs in the copy");
    ++n;
    return Status::Ok();
  });
  JET_RETURN_IF_ERROR(s);
  bool hb = false;
  s = rb.Next(&hb);
  if (!s.ok()) return Status::Mismatch(where + ": copy unreadable: " + s.message());
  if (hb)
    return Status::Mismatch(where + ": copy holds more rows than the source (" +
                            std::to_string(n) + " matched)");
  if (b.row_count != n)
    return Status::Mismatch(where + ": copy's row count field is " + std::to_string(b.row_count) +
                            " for " + std::to_string(n) + " rows");
  return Status::Ok();
}

// Walks every index of the copy; each must hold as many entries as the
// source's.
Status CompareIndexes(Pager* source, Pager* copy, const TableDef& a, const TableDef& b) {
  if (a.physical_indexes.size() != b.physical_indexes.size())
    return Status::Mismatch("table at " + PageText(a.page) + ": index count differs");
  for (size_t i = 0; i < a.physical_indexes.size(); ++i) {
    uint64_t counts[2] = {0, 0};
    Pager* pagers[2] = {source, copy};
    const TableDef* defs[2] = {&a, &b};
    for (int k = 0; k < 2; ++k) {
      Pager* pg = pagers[k];
      IndexPageSource src = [pg](uint32_t n, std::vector<uint8_t>* out) -> Status {
        PageRef ref;
        JET_RETURN_IF_ERROR(pg->Get(n, &ref));
        out->assign(ref->data(), ref->data() + ref->size());
        return Status::Ok();
      };
      IndexWalker w(pg->format(), src, pg->page_count(), defs[k]->page,
                    defs[k]->physical_indexes[i].root_page,
                    "index " + std::to_string(i) + " of table at " + PageText(a.page));
      for (;;) {
        IndexEntry e;
        bool done = false;
        Status s = w.Next(&e, &done);
        if (!s.ok()) return k == 0 ? s : Status::Mismatch("copy: " + s.message());
        if (done) break;
        ++counts[k];
      }
    }
    if (counts[0] != counts[1])
      return Status::Mismatch("table at " + PageText(a.page) + ": index " + std::to_string(i) +
                              " has " + std::to_string(counts[1]) + " entries in the copy, " +
                              std::to_string(counts[0]) + " in the source");
  }
  return Status::Ok();
}

}  // namespace

Status VerifyCompacted(Pager* source, Pager* copy) {
  std::vector<uint32_t> ta, tb;
  JET_RETURN_IF_ERROR(ListTablePages(source, &ta));
  {
    Status s = ListTablePages(copy, &tb);
    if (!s.ok()) return Status::Mismatch("copy's catalog unreadable: " + s.message());
  }
  if (ta != tb) return Status::Mismatch("copy's catalog lists other tables than the source's");
  for (uint32_t p : ta) {
    TableDef a, b;
    JET_RETURN_IF_ERROR(ReadTableDef(source, p, &a));
    Status s = ReadTableDef(copy, p, &b);
    if (!s.ok()) return Status::Mismatch("copy: " + s.message());
    JET_RETURN_IF_ERROR(CompareTable(source, copy, a, b));
    JET_RETURN_IF_ERROR(CompareIndexes(source, copy, a, b));
  }
  return Status::Ok();
}

}  // namespace jet
