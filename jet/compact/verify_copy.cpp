#include "jet/compact/verify_copy.h"

#include <algorithm>
#include <string>
#include <vector>

#include "jet/check/check.h"
#include "jet/compact/copy_failure.h"
#include "jet/compact/row_digest.h"
#include "jet/read/database.h"
#include "jet/read/table_reader.h"
#include "jet/read/value.h"

namespace jet {
namespace {

// Digests of the table's live rows, columns taken in `names` order.
Status TableDigests(Database* db, const CatalogEntry& entry, const std::vector<std::string>& names,
                    std::vector<RowDigest>* out) {
  TableDef table;
  JET_RETURN_IF_ERROR(db->ReadTable(entry, &table));
  std::vector<const ColumnDef*> columns;
  for (const std::string& name : names) {
    const ColumnDef* found = nullptr;
    for (const ColumnDef& c : table.columns)
      if (c.name == name) found = &c;
    if (!found)
      return Status::Mismatch("table \"" + entry.name + "\": column \"" + name +
                              "\" missing in the copy");
    columns.push_back(found);
  }
  TableReader reader(db->pager(), &table, ForeignPage::kSkip);
  ValueDecoder decoder(db->pager(), db->header().code_page);
  Value value;
  Field field;
  std::string text;
  RowHasher hasher;
  for (;;) {
    bool has_row = false;
    JET_RETURN_IF_ERROR(reader.Next(&has_row));
    if (!has_row) break;
    for (const ColumnDef* c : columns) {
      JET_RETURN_IF_ERROR(reader.row().GetField(*c, &field));
      JET_RETURN_IF_ERROR(decoder.Decode(*c, field, &value));
      text.clear();
      JET_RETURN_IF_ERROR(AppendJsonValue(value, &text));
      hasher.UpdateSized(text.data(), text.size());
    }
    out->push_back(hasher.Finish());
  }
  std::sort(out->begin(), out->end());
  return Status::Ok();
}

}  // namespace

Status VerifyCopy(Env* env, const std::filesystem::path& source,
                  const std::filesystem::path& copy) {
  CheckReport report;
  Status s = CheckDatabase(env, copy, CheckOptions{}, &report);
  if (!s.ok()) return CopyFailure("check", s);
  if (!report.sound()) {
    return Status::Mismatch("copy damaged: " + (report.findings.empty()
                                                    ? std::string("see jetdb check")
                                                    : report.findings[0].ToString()));
  }
  std::unique_ptr<Database> src_db, copy_db;
  JET_RETURN_IF_ERROR(Database::Open(env, source, &src_db));
  s = Database::Open(env, copy, &copy_db);
  if (!s.ok()) return CopyFailure("open", s);

  for (const CatalogEntry* entry : src_db->catalog().Tables(/*include_system=*/false)) {
    const CatalogEntry* twin = copy_db->catalog().FindTable(entry->name);
    if (!twin) return Status::Mismatch("table \"" + entry->name + "\" missing in the copy");
    TableDef table;
    JET_RETURN_IF_ERROR(src_db->ReadTable(*entry, &table));
    std::vector<std::string> names;
    for (const ColumnDef* c : table.ColumnsInOrder()) names.push_back(c->name);
    std::vector<RowDigest> want, got;
    JET_RETURN_IF_ERROR(TableDigests(src_db.get(), *entry, names, &want));
    s = TableDigests(copy_db.get(), *twin, names, &got);
    if (s.code() == Status::Code::kMismatch) return s;
    if (!s.ok()) return CopyFailure("table \"" + entry->name + "\"", s);
    const DigestDifference d = CompareSortedDigests(want, got);
    if (!d.empty()) {
      return Status::Mismatch("table \"" + entry->name + "\": the copy " +
                              DescribeDifference(d, "rows") + " (" + std::to_string(want.size()) +
                              " rows in the source, " + std::to_string(got.size()) +
                              " in the copy)");
    }
  }
  return Status::Ok();
}

}  // namespace jet
