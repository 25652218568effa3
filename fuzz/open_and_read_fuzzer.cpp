// libFuzzer target: the input is a database file. Opens it, lists its
// tables, reads every row and value, walks every index and runs the checker.
// Any crash, hang, leak or sanitizer report is a bug: bad input must only
// ever produce a Status.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "jet/check/check.h"
#include "jet/read/database.h"
#include "jet/base/env.h"
#include "jet/format/index_page.h"
#include "jet/read/table_reader.h"
#include "jet/read/value.h"

namespace {

class MemoryFile : public jet::ReadableFile {
 public:
  MemoryFile(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  jet::Status ReadAt(uint64_t offset, void* out, size_t n) override {
    if (offset > size_ || n > size_ - offset) return jet::Status::IoError("read past the end");
    if (n) std::memcpy(out, data_ + offset, n);
    return jet::Status::Ok();
  }
  uint64_t Size() const override { return size_; }

 private:
  const uint8_t* data_;
  size_t size_;
};

void ReadTable(jet::Database* db, const jet::CatalogEntry& entry) {
  jet::TableDef def;
  if (!db->ReadTable(entry, &def).ok()) return;
  jet::ValueDecoder values(db->pager(), db->header().code_page);
  jet::TableReader reader(db->pager(), &def, jet::ForeignPage::kSkip);
  std::string json;
  for (;;) {
    bool has_row = false;
    if (!reader.Next(&has_row).ok() || !has_row) break;
    for (const jet::ColumnDef& col : def.columns) {
      jet::Field field;
      if (!reader.row().GetField(col, &field).ok()) continue;
      jet::Value value;
      if (!values.Decode(col, field, &value).ok()) continue;
      json.clear();
      (void)jet::AppendJsonValue(value, &json);
    }
  }
  jet::Pager* pager = db->pager();
  for (const jet::PhysicalIndex& index : def.physical_indexes) {
    jet::IndexWalker walker(
        db->format(),
        [pager](uint32_t n, std::vector<uint8_t>* out) {
          jet::PageRef page;
          JET_RETURN_IF_ERROR(pager->Get(n, &page));
          out->assign(page->bytes.begin(), page->bytes.end());
          return jet::Status::Ok();
        },
        pager->page_count(), def.page, index.root_page, entry.name);
    for (;;) {
      jet::IndexEntry e;
      bool done = false;
      if (!walker.Next(&e, &done).ok() || done) break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    std::unique_ptr<jet::Database> db;
    if (jet::Database::Open(std::make_unique<MemoryFile>(data, size), &db).ok()) {
      for (const jet::CatalogEntry* entry : db->catalog().Tables(true)) ReadTable(db.get(), *entry);
    }
  }
  MemoryFile file(data, size);
  jet::CheckReport report;
  (void)jet::CheckDatabase(&file, jet::CheckOptions(), &report);
  return 0;
}
