#include "jet/compact/verify_copy.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "jet/check/check.h"
#include "jet/read/database.h"
#include "jet/read/table_reader.h"
#include "jet/read/value.h"

namespace jet {
namespace {

using RowDigest = std::array<uint64_t, 2>;

// Two independent 64-bit hashes of a row's text: collisions are out of reach.
RowDigest Digest(const std::string& text) {
  uint64_t fnv = 1469598103934665603ull;
  uint64_t mix = 0x9E3779B97F4A7C15ull ^ text.size();
  for (unsigned char c : text) {
    fnv = (fnv ^ c) * 1099511628211ull;
    mix = (mix ^ c) * 0xff51afd7ed558ccdull;
    mix ^= mix >> 29;
  }
  return {fnv, mix};
}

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
    if (!found) return Status::Mismatch("table \"" + entry.name + "\": column \"" + name + "\" missing in the copy");
    columns.push_back(found);
  }
  TableReader reader(db->pager(), &table, ForeignPage::kSkip);
  ValueDecoder decoder(db->pager(), db->header().code_page);
  Value value;
  Field field;
  std::string text;
  for (;;) {
    bool has_row = false;
    JET_RETURN_IF_ERROR(reader.Next(&has_row));
    if (!has_row) break;
    text.clear();
    for (const ColumnDef* c : columns) {
      JET_RETURN_IF_ERROR(reader.row().GetField(*c, &field));
      JET_RETURN_IF_ERROR(decoder.Decode(*c, field, &value));
      JET_RETURN_IF_ERROR(AppendJsonValue(value, &text));
      text.push_back('\x1f');
    }
    out->push_back(Digest(text));
  }
  std::sort(out->begin(), out->end());
  return Status::Ok();
}

Status Unreadable(const std::string& what, const Status& s) {
  return Status::Mismatch("copy unreadable (" + what + "): " + s.message());
}

}  // namespace

Status VerifyCopy(Env* env, const std::filesystem::path& source, const std::filesystem::path& copy) {
  CheckReport report;
  Status s = CheckDatabase(env, copy, CheckOptions{}, &report);
  if (!s.ok()) return Unreadable("check", s);
  if (!report.sound()) {
    return Status::Mismatch("copy damaged: " +
                            (report.findings.empty() ? std::string("see jetdb check") : report.findings[0].ToString()));
  }
  std::unique_ptr<Database> src_db, copy_db;
  JET_RETURN_IF_ERROR(Database::Open(env, source, &src_db));
  s = Database::Open(env, copy, &copy_db);
  if (!s.ok()) return Unreadable("open", s);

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
    if (!s.ok()) return Unreadable("table \"" + entry->name + "\"", s);
    if (want != got) {
      return Status::Mismatch("table \"" + entry->name + "\": the copy holds " +
                              (want.size() == got.size() ? std::string("other rows than the source")
                                                         : std::to_string(got.size()) + " rows, the source " +
                                                               std::to_string(want.size())));
    }
  }
  return Status::Ok();
}

}  // namespace jet
