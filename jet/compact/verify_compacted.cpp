#include "jet/compact/verify_compacted.h"

#include <algorithm>
#include <iterator>
#include <cstring>
#include <string>
#include <vector>

#include "jet/compact/copy_failure.h"
#include "jet/compact/row_digest.h"
#include "jet/repair/row_order.h"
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
// Rows a table's records are made room for ahead at most, whatever its
// definition says.
constexpr size_t kRowsReserved = size_t{1} << 21;
}  // namespace

namespace {

// A failure while reading the copy: bytes that do not hold together are a
// failed verification; anything else (the disk, a fault of ours) keeps its kind.

}  // namespace

void ContentDigest::BeginTable(Pager* pager, const TableDef& def) {
  pager_ = pager;
  def_ = &def;
  long_values_.clear();
  for (const ColumnDef& c : def.columns)
    if (c.is_long_value()) long_values_.push_back(&c);
  tables_.push_back({def.page, Table{{}, std::vector<DigestSum>(def.physical_indexes.size())}});
  rows_.clear();
  // The count the definition gives, so that the records do not grow by
  // copying; room reserved and not filled takes no memory.
  rows_.reserve(std::min<size_t>(def.row_count, kRowsReserved));
  rows_sorted_ = true;
  next_row_ = 0;
}

void ContentDigest::Row(RowPointer pointer, const uint8_t* data, size_t size) {
  if (!status_.ok() || def_ == nullptr) return;
  bytes_.assign(data, data + size);
  if (!long_values_.empty()) {
    RowView view;
    Status s = view.Decode(pager_->format(), *def_, data, size);
    for (const ColumnDef* c : long_values_) {
      Field f;
      if (s.ok()) s = view.GetField(*c, &f);
      if (!s.ok()) break;
      if (f.is_null || f.size < kLongValueRefSize) continue;
      s = ReadLongValue(pager_, f.data, f.size, &value_);
      if (!s.ok()) break;
      hasher_.UpdateSized(value_.data(), value_.size());
      std::memset(&bytes_[static_cast<size_t>(f.data - data) + 4], 0, 4);
    }
    if (!s.ok()) {
      status_ = s.WithContext(DescribeRow(pointer) + " of table at " + DescribePage(def_->page));
      return;
    }
  }
  hasher_.UpdateSized(bytes_.data(), bytes_.size());
  const RowDigest digest = hasher_.Finish();
  if (!rows_.empty() && rows_.back().pointer > pointer.ToU32()) rows_sorted_ = false;
  rows_.push_back({pointer.ToU32(),
                   {static_cast<uint32_t>(digest.low), static_cast<uint32_t>(digest.low >> 32)}});
  tables_.back().second.rows.Add(digest);
}

void ContentDigest::Entry(size_t index, std::span<const uint8_t> key, RowPointer row) {
  if (!status_.ok() || def_ == nullptr) return;
  Table& table = tables_.back().second;
  if (!rows_sorted_) {
    std::sort(rows_.begin(), rows_.end(),
              [](const RowRecord& x, const RowRecord& y) { return x.pointer < y.pointer; });
    rows_sorted_ = true;
  }
  const uint32_t pointer = row.ToU32();
  // Entries often come in row order (a key that grows with its rows): the
  // row after the last one found is tried first.
  auto it = rows_.end();
  if (next_row_ < rows_.size() && rows_[next_row_].pointer == pointer) {
    it = rows_.begin() + static_cast<ptrdiff_t>(next_row_);
  } else {
    it = std::lower_bound(rows_.begin(), rows_.end(), pointer,
                          [](const RowRecord& r, uint32_t p) { return r.pointer < p; });
  }
  next_row_ = static_cast<size_t>(it - rows_.begin()) + 1;
  if (index >= table.entries.size() || it == rows_.end() || it->pointer != pointer) {
    status_ = Status::Corrupt("index " + std::to_string(index) + " of table at " +
                              DescribePage(def_->page) + " names " + DescribeRow(row) +
                              ", which is not a live row of the table");
    return;
  }
  hasher_.UpdateSized(key.data(), key.size());
  hasher_.Update(&it->digest, sizeof it->digest);
  table.entries[index].Add(hasher_.Finish());
}

void ContentDigest::Clear() {
  pager_ = nullptr;
  def_ = nullptr;
  tables_.clear();
  rows_.clear();
  rows_sorted_ = true;
  next_row_ = 0;
  status_ = Status::Ok();
}

const ContentDigest::Table* ContentDigest::Find(uint32_t page) const {
  for (const auto& [p, table] : tables_)
    if (p == page) return &table;
  return nullptr;
}

namespace {

Status TablePages(Pager* pager, const RepairPlan* repair, std::vector<uint32_t>* pages) {
  if (repair) {
    *pages = repair->table_pages;
    return Status::Ok();
  }
  return ListTablePages(pager, pages);
}

// "differs in its rows (3 rows in the source, 2 in the copy)" style text.
std::string DescribeCounts(const DigestSum& want, const DigestSum& got, const std::string& what) {
  return "differs in its " + what + " (" + std::to_string(want.count) + " " + what +
         " in the source, " + std::to_string(got.count) + " in the copy)";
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
  JET_RETURN_IF_ERROR(ForEachLiveRow(
      copy, def, ForeignPage::kRefuse, [&](RowPointer, const uint8_t* data, size_t n) {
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
  if (def.row_count != got.size())
    return Status::Mismatch("the error table's row count field is wrong");
  return Status::Ok();
}

}  // namespace

Status DigestContent(Pager* pager, const RepairPlan* repair, ContentDigest* out,
                     const ProgressFn& progress) {
  std::vector<uint32_t> pages;
  JET_RETURN_IF_ERROR(TablePages(pager, repair, &pages));
  uint64_t expected = 0, done = 0;
  for (uint32_t p : pages) {
    TableDef def;
    if (progress && ReadTableDef(pager, p, &def).ok()) expected += def.row_count;
  }
  for (uint32_t p : pages) {
    TableDef def;
    const TableRepair* t = repair ? repair->Find(p) : nullptr;
    JET_RETURN_IF_ERROR(ReadPlannedTableDef(pager, p, t, &def));
    out->BeginTable(pager, def);
    const LiveRowFn row = [&](RowPointer pointer, const uint8_t* data, size_t n) -> Status {
      out->Row(pointer, data, n);
      if (progress) progress(++done, expected);
      return out->status();
    };
    JET_RETURN_IF_ERROR(t ? ForEachPlannedRow(pager, def, t, row)
                          : ForEachLiveRow(pager, def, ForeignPage::kRefuse, row));
    for (size_t i = 0; i < def.physical_indexes.size(); ++i) {
      JET_RETURN_IF_ERROR(
          ForEachPlannedEntry(pager, def, t, i, [&](std::span<const uint8_t> key, RowPointer r) {
            out->Entry(i, key, r);
            return out->status();
          }));
    }
  }
  return out->status();
}

Status CompareContent(Pager* source, Pager* copy, const ContentDigest& source_content,
                      const ContentDigest& copy_content, const RepairPlan* repair) {
  JET_RETURN_IF_ERROR(source_content.status());
  if (!copy_content.status().ok()) return CopyFailure("content", copy_content.status());
  // The copy's header page says what the source's pages do (a rebuilt one
  // included), and holds no password.
  const Header& want_header = source->header();
  const Header& got_header = copy->header();
  if (got_header.damaged() || got_header.has_password || got_header.format != want_header.format ||
      got_header.database_key != want_header.database_key ||
      got_header.code_page != want_header.code_page ||
      got_header.sort_order != want_header.sort_order)
    return Status::Mismatch("the copy's header page differs from the source's");
  std::vector<uint32_t> ta, tb;
  JET_RETURN_IF_ERROR(TablePages(source, repair, &ta));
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
  if (want != tb) {
    std::vector<uint32_t> only_source, only_copy;
    std::set_difference(want.begin(), want.end(), tb.begin(), tb.end(),
                        std::back_inserter(only_source));
    std::set_difference(tb.begin(), tb.end(), want.begin(), want.end(),
                        std::back_inserter(only_copy));
    return Status::Mismatch(
        "copy's catalog lists other tables than the source's (" +
        (only_source.empty() ? "the copy's lists the table at " + DescribePage(only_copy.front())
                             : "it lacks the table at " + DescribePage(only_source.front())) +
        ")");
  }
  for (uint32_t p : ta) {
    const std::string where = "table at " + DescribePage(p);
    TableDef a, b;
    JET_RETURN_IF_ERROR(ReadPlannedTableDef(source, p, repair ? repair->Find(p) : nullptr, &a));
    Status s = ReadTableDef(copy, p, &b);
    if (!s.ok()) return CopyFailure("definition at " + DescribePage(p), s);
    if (a.columns.size() != b.columns.size())
      return Status::Mismatch(where + ": column count differs in the copy");
    if (a.physical_indexes.size() != b.physical_indexes.size())
      return Status::Mismatch(where + ": index count differs in the copy");
    const ContentDigest::Table* x = source_content.Find(p);
    if (!x) return Status::Internal(where + ": the source's rows were not digested");
    const ContentDigest::Table* y = copy_content.Find(p);
    if (!y) return Status::Mismatch(where + ": the copy's rows were not read");
    if (x->rows != y->rows)
      return Status::Mismatch(where + ": the copy " + DescribeCounts(x->rows, y->rows, "rows"));
    if (b.row_count != y->rows.count)
      return Status::Mismatch(where + ": copy's row count field is " + std::to_string(b.row_count) +
                              " for " + std::to_string(y->rows.count) + " rows");
    if (x->entries.size() != a.physical_indexes.size() || y->entries.size() != x->entries.size())
      return Status::Internal(where + ": index digests do not match the definitions");
    for (size_t i = 0; i < x->entries.size(); ++i) {
      if (x->entries[i] != y->entries[i])
        return Status::Mismatch(where + ": index " + std::to_string(i) + " of the copy " +
                                DescribeCounts(x->entries[i], y->entries[i], "entries"));
    }
  }
  if (error_page != 0) {
    Status s = CompareErrorTable(copy, error_page, repair->losses);
    if (!s.ok()) return CopyFailure("error table", s);
  }
  return Status::Ok();
}

}  // namespace jet
