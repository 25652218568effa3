#include "jet/compact/verify_compacted.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "jet/compact/row_digest.h"
#include "jet/compact/row_order.h"
#include "jet/format/data_page.h"
#include "jet/format/index_page.h"
#include "jet/format/row.h"
#include "jet/read/catalog.h"
#include "jet/read/live_rows.h"
#include "jet/read/long_value_reader.h"
#include "jet/read/table_def_reader.h"
#include "jet/read/value.h"

namespace jet {

namespace {

std::string PageText(uint32_t p) { return "page " + std::to_string(p); }

// A failure while reading the copy: bytes that do not hold together are a
// failed verification; anything else (the disk, a fault of ours) keeps its kind.
Status CopyFailure(const std::string& where, const Status& s) {
  if (s.code() == Status::Code::kCorrupt || s.code() == Status::Code::kUnsupported)
    return Status::Mismatch("copy unreadable (" + where + "): " + s.message());
  return s;
}

// One live row: the pointer indexes name it by, and its digest.
struct RowRecord {
  uint32_t pointer;
  RowDigest digest;
};

// Digests of one side's live rows, read by the plain walk (pages in file
// order, moved rows resolved), not by the order the writer read them in: a
// row that walk lost or misread is not lost on both sides alike.
// A row's digest covers its bytes with each long value's pointer cleared (the
// one thing a compaction changes in a row) and each long value's content.
// Sorted by pointer.
// Rows digested on both sides, out of twice the source's row counts.
struct RowProgress {
  const ProgressFn& fn;
  uint64_t expected = 0;
  uint64_t done = 0;
  void Row() {
    if (fn) fn(++done, expected);
  }
};

Status DigestRows(Pager* pager, const TableDef& def, std::vector<RowRecord>* out,
                  RowProgress* progress, const TableRepair* repair = nullptr) {
  std::vector<const ColumnDef*> long_values;
  for (const ColumnDef& c : def.columns)
    if (c.is_long_value()) long_values.push_back(&c);
  RowHasher hasher;
  std::vector<uint8_t> bytes;
  std::string value;
  out->clear();
  const LiveRowFn digest = [&](RowPointer p, const uint8_t* row, size_t size) -> Status {
        bytes.assign(row, row + size);
        if (!long_values.empty()) {
          RowView view;
          JET_RETURN_IF_ERROR(view.Decode(pager->format(), def, row, size));
          for (const ColumnDef* c : long_values) {
            Field f;
            JET_RETURN_IF_ERROR(view.GetField(*c, &f));
            if (f.is_null || f.size < kLongValueRefSize) continue;
            JET_RETURN_IF_ERROR(ReadLongValue(pager, f.data, f.size, &value));
            hasher.UpdateSized(value.data(), value.size());
            std::memset(&bytes[static_cast<size_t>(f.data - row) + 4], 0, 4);
          }
        }
        hasher.UpdateSized(bytes.data(), bytes.size());
        out->push_back({p.ToU32(), hasher.Finish()});
        progress->Row();
        return Status::Ok();
      };
  JET_RETURN_IF_ERROR(repair ? ForEachPlannedRow(pager, def, repair, digest)
                             : ForEachLiveRow(pager, def, ForeignPage::kRefuse, digest));
  std::sort(out->begin(), out->end(),
            [](const RowRecord& x, const RowRecord& y) { return x.pointer < y.pointer; });
  return Status::Ok();
}

std::vector<RowDigest> SortedDigests(const std::vector<RowRecord>& rows) {
  std::vector<RowDigest> out;
  out.reserve(rows.size());
  for (const RowRecord& r : rows) out.push_back(r.digest);
  std::sort(out.begin(), out.end());
  return out;
}

// Digests of one side's entries of physical index `i`: each entry's key with
// the digest of the row it names, so that an entry naming another row than
// the source's entry did differs too. Sorted.
Status DigestIndex(Pager* pager, const TableDef& def, size_t i, const std::vector<RowRecord>& rows,
                   std::vector<RowDigest>* out, const TableRepair* repair = nullptr) {
  const std::string name = "index " + std::to_string(i) + " of table at " + PageText(def.page);
  IndexPageSource source = [pager](uint32_t n, std::vector<uint8_t>* page) -> Status {
    PageRef ref;
    JET_RETURN_IF_ERROR(pager->Get(n, &ref));
    page->assign(ref->data(), ref->data() + ref->size());
    return Status::Ok();
  };
  IndexWalker walker(pager->format(), source, pager->page_count(), def.page,
                     def.physical_indexes[i].root_page, name);
  RowHasher hasher;
  out->clear();
  auto add = [&](std::span<const uint8_t> key, RowPointer row) -> Status {
    const uint32_t pointer = row.ToU32();
    auto it = std::lower_bound(rows.begin(), rows.end(), pointer,
                               [](const RowRecord& r, uint32_t p) { return r.pointer < p; });
    if (it == rows.end() || it->pointer != pointer)
      return Status::Corrupt(name + " names " + DescribeRow(row) +
                             ", which is not a live row of the table");
    hasher.UpdateSized(key.data(), key.size());
    hasher.Update(&it->digest, sizeof it->digest);
    out->push_back(hasher.Finish());
    return Status::Ok();
  };
  if (repair && repair->rebuild_index[i]) {
    JET_RETURN_IF_ERROR(ForEachRebuiltEntry(pager, def, *repair, i, add));
  } else {
    for (;;) {
      IndexEntry e;
      bool done = false;
      JET_RETURN_IF_ERROR(walker.Next(&e, &done));
      if (done) break;
      JET_RETURN_IF_ERROR(add(e.key, e.row));
    }
  }
  std::sort(out->begin(), out->end());
  return Status::Ok();
}

// The copy's table holds the source's live rows, no more and no fewer, and
// counts them; each index holds the source's entries, naming equal rows.
Status CompareTable(Pager* source, Pager* copy, const TableDef& a, const TableDef& b,
                    const TableRepair* repair, RowProgress* progress) {
  const std::string where = "table at " + PageText(a.page);
  if (a.columns.size() != b.columns.size())
    return Status::Mismatch(where + ": column count differs in the copy");
  if (a.physical_indexes.size() != b.physical_indexes.size())
    return Status::Mismatch(where + ": index count differs in the copy");

  std::vector<RowRecord> rows_a, rows_b;
  JET_RETURN_IF_ERROR(DigestRows(source, a, &rows_a, progress, repair));
  {
    Status s = DigestRows(copy, b, &rows_b, progress);
    if (!s.ok()) return CopyFailure(where, s);
  }
  const DigestDifference rows = CompareSortedDigests(SortedDigests(rows_a), SortedDigests(rows_b));
  if (!rows.empty())
    return Status::Mismatch(where + ": the copy " + DescribeDifference(rows, "rows") + " (" +
                            std::to_string(rows_a.size()) + " rows in the source, " +
                            std::to_string(rows_b.size()) + " in the copy)");
  if (b.row_count != rows_b.size())
    return Status::Mismatch(where + ": copy's row count field is " + std::to_string(b.row_count) +
                            " for " + std::to_string(rows_b.size()) + " rows");

  std::vector<RowDigest> entries_a, entries_b;
  for (size_t i = 0; i < a.physical_indexes.size(); ++i) {
    JET_RETURN_IF_ERROR(DigestIndex(source, a, i, rows_a, &entries_a, repair));
    Status s = DigestIndex(copy, b, i, rows_b, &entries_b);
    if (!s.ok()) return CopyFailure(where, s);
    const DigestDifference entries = CompareSortedDigests(entries_a, entries_b);
    if (!entries.empty())
      return Status::Mismatch(where + ": index " + std::to_string(i) + " of the copy " +
                              DescribeDifference(entries, "entries") + " (" +
                              std::to_string(entries_a.size()) + " entries in the source, " +
                              std::to_string(entries_b.size()) + " in the copy)");
  }
  return Status::Ok();
}

// The copy's error table holds one row per loss, value for value.
Status CompareErrorTable(Pager* copy, uint32_t page, const std::vector<SalvageLoss>& losses) {
  TableDef def;
  JET_RETURN_IF_ERROR(ReadTableDef(copy, page, &def));
  std::vector<std::string> want, got;
  auto record = [](int64_t code, const std::string& description, const std::string& row,
                   const std::string& table) {
    std::string r = std::to_string(code);
    for (const std::string* s : {&description, &row, &table}) {
      r += '|' + std::to_string(s->size()) + ':';
      r += *s;
    }
    return r;
  };
  for (const SalvageLoss& l : losses)
    want.push_back(record(l.code, l.description, std::string(l.row.begin(), l.row.end()), l.table));
  ValueDecoder decoder(copy, copy->header().code_page);
  const ColumnDef* code = def.FindColumn("ErrorCode");
  const ColumnDef* description = def.FindColumn("ErrorDescription");
  const ColumnDef* recid = def.FindColumn("ErrorRecid");
  const ColumnDef* table = def.FindColumn("ErrorTable");
  if (!code || !description || !recid || !table)
    return Status::Mismatch("the error table lacks a column");
  JET_RETURN_IF_ERROR(ForEachLiveRow(copy, def, ForeignPage::kRefuse,
                                     [&](RowPointer, const uint8_t* data, size_t n) {
    RowView row;
    JET_RETURN_IF_ERROR(row.Decode(copy->format(), def, data, n));
    Value v[4];
    const ColumnDef* cols[4] = {code, description, recid, table};
    for (int k = 0; k < 4; ++k) {
      Field f;
      JET_RETURN_IF_ERROR(row.GetField(*cols[k], &f));
      JET_RETURN_IF_ERROR(decoder.Decode(*cols[k], f, &v[k]));
    }
    got.push_back(record(v[0].integer, v[1].bytes, v[2].bytes, v[3].bytes));
    return Status::Ok();
  }));
  std::sort(want.begin(), want.end());
  std::sort(got.begin(), got.end());
  if (want != got)
    return Status::Mismatch("the error table holds " + std::to_string(got.size()) +
                            " rows other than the " + std::to_string(want.size()) + " losses");
  if (def.row_count != got.size()) return Status::Mismatch("the error table's row count field is wrong");
  return Status::Ok();
}

}  // namespace

Status VerifyCompacted(Pager* source, Pager* copy, const RepairPlan* repair,
                       const ProgressFn& progress) {
  std::vector<uint32_t> ta, tb;
  JET_RETURN_IF_ERROR(ListTablePages(source, &ta));
  if (repair) std::erase_if(ta, [repair](uint32_t p) { return repair->Skips(p); });
  {
    Status s = ListTablePages(copy, &tb);
    if (!s.ok()) return CopyFailure("catalog", s);
  }
  std::vector<uint32_t> want = ta;
  const uint32_t error_page = repair ? repair->error_table_page : 0;
  if (error_page != 0) {
    want.push_back(error_page);
    std::sort(want.begin(), want.end());
  }
  if (want != tb) return Status::Mismatch("copy's catalog lists other tables than the source's");
  RowProgress rows{progress};
  for (uint32_t p : ta) {
    TableDef a;
    if (progress && ReadTableDef(source, p, &a).ok()) rows.expected += 2 * a.row_count;
  }
  for (uint32_t p : ta) {
    TableDef a, b;
    JET_RETURN_IF_ERROR(ReadTableDef(source, p, &a));
    Status s = ReadTableDef(copy, p, &b);
    if (!s.ok()) return CopyFailure("definition at " + PageText(p), s);
    JET_RETURN_IF_ERROR(
        CompareTable(source, copy, a, b, repair ? repair->Find(p) : nullptr, &rows));
  }
  if (error_page != 0) {
    Status s = CompareErrorTable(copy, error_page, repair->losses);
    if (!s.ok()) return CopyFailure("error table", s);
  }
  return Status::Ok();
}

}  // namespace jet
