#include "jet/read/stored_keys.h"

#include <algorithm>

#include "jet/format/index_key.h"
#include "jet/format/row.h"
#include "jet/read/index_reader.h"
#include "jet/read/row_fetch.h"
#include "jet/read/row_key.h"

namespace jet {

namespace {

class KeyComparison {
 public:
  KeyComparison(Database* db, size_t max_differences, StoredKeysReport* report)
      : db_(db), max_differences_(max_differences), report_(report) {}

  Status Index(const TableDef& def, const std::string& name, const PhysicalIndex& pi) {
    RowKeyer keyer(db_->format(), db_->header(), def, pi);
    uint16_t missing = 0;
    if (!keyer.Init(&missing)) {
      report_->unwalked.push_back(name + ": names column " + std::to_string(missing) +
                                  ", which the table lacks");
      return Status::Ok();
    }
    IndexWalker walker = WalkIndex(db_->pager(), def.page, pi.root_page, name);
    for (;;) {
      IndexEntry entry;
      bool done = false;
      Status s = walker.Next(&entry, &done);
      if (s.IsIo()) return s;
      if (!s.ok()) {
        report_->unwalked.push_back(s.message());
        return Status::Ok();
      }
      if (done) return Status::Ok();
      ++report_->entries;
      s = KeyOfRow(def, &keyer, entry.row);
      if (s.IsIo()) return s;
      if (!s.ok()) {
        ++report_->unkeyed;
        ++report_->unkeyed_reasons[name + ": " + s.message()];
        continue;
      }
      if (std::equal(key_.begin(), key_.end(), entry.key.begin(), entry.key.end())) {
        ++report_->matched;
        continue;
      }
      ++report_->differ;
      if (report_->differences.size() < max_differences_)
        report_->differences.push_back(
            {name, entry.row, {entry.key.begin(), entry.key.end()}, key_});
    }
  }

 private:
  // The key of the row at `at` into key_.
  Status KeyOfRow(const TableDef& def, RowKeyer* keyer, RowPointer at) {
    RowLocation loc;
    JET_RETURN_IF_ERROR(FetchRow(db_->pager(), at, &loc));
    RowView row;
    JET_RETURN_IF_ERROR(row.Decode(db_->format(), def, loc.data(), loc.size()));
    JET_RETURN_IF_ERROR(keyer->Fields(row));
    return keyer->Key(&key_);
  }

  Database* db_;
  size_t max_differences_;
  StoredKeysReport* report_;
  std::vector<uint8_t> key_;
};

}  // namespace

Status CompareStoredKeys(Database* db, size_t max_differences, StoredKeysReport* report) {
  *report = StoredKeysReport();
  KeyComparison comparison(db, max_differences, report);
  for (const CatalogEntry* e : db->catalog().Tables(/*include_system=*/true)) {
    TableDef def;
    Status s = db->ReadTable(*e, &def);
    if (s.IsIo()) return s;
    if (!s.ok()) {
      report->unwalked.push_back("table " + e->name + ": " + s.message());
      continue;
    }
    for (size_t i = 0; i < def.physical_indexes.size(); ++i)
      JET_RETURN_IF_ERROR(
          comparison.Index(def, def.IndexName(e->name, i), def.physical_indexes[i]));
  }
  return Status::Ok();
}

}  // namespace jet
