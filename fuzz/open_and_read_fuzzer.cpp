// libFuzzer target: the input is a database file. Opens it, lists its
// tables, reads every row and value, walks every index and runs the checker;
// then compacts and salvages it in memory. Any crash, hang, leak or
// sanitizer report is a bug: bad input must only ever produce a Status. So
// is a compaction or salvage that reports success for a copy the checker
// finds damaged, or that fails and leaves a file behind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "jet/base/env.h"
#include "jet/check/check.h"
#include "jet/compact/compact.h"
#include "jet/compact/salvage.h"
#include "jet/format/index_page.h"
#include "jet/read/database.h"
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

// Files held in memory, for the compaction's source, copy and temporaries.
class MemoryEnv : public jet::Env {
 public:
  using Bytes = std::shared_ptr<std::string>;

  void Put(const std::string& name, const uint8_t* data, size_t size) {
    files_[name] = std::make_shared<std::string>(reinterpret_cast<const char*>(data), size);
  }
  size_t count() const { return files_.size(); }
  const Bytes* Find(const std::filesystem::path& path) const {
    auto it = files_.find(path.string());
    return it == files_.end() ? nullptr : &it->second;
  }

  jet::Status OpenForRead(const std::filesystem::path& path,
                          std::unique_ptr<jet::ReadableFile>* out) override {
    const Bytes* bytes = Find(path);
    if (!bytes) return jet::Status::IoError("no file " + path.string());
    *out = std::make_unique<Reader>(*bytes);
    return jet::Status::Ok();
  }
  jet::Status CreateNew(const std::filesystem::path& path,
                        std::unique_ptr<jet::WritableFile>* out) override {
    if (Find(path)) return jet::Status::Exists(path.string() + " exists");
    Bytes bytes = std::make_shared<std::string>();
    files_[path.string()] = bytes;
    *out = std::make_unique<Writer>(bytes);
    return jet::Status::Ok();
  }
  jet::Status RenameNoReplace(const std::filesystem::path& from,
                              const std::filesystem::path& to) override {
    if (Find(to)) return jet::Status::Exists(to.string() + " exists");
    auto it = files_.find(from.string());
    if (it == files_.end()) return jet::Status::IoError("no file " + from.string());
    files_[to.string()] = it->second;
    files_.erase(from.string());
    return jet::Status::Ok();
  }
  jet::Status Remove(const std::filesystem::path& path) override {
    files_.erase(path.string());
    return jet::Status::Ok();
  }
  bool Exists(const std::filesystem::path& path) override { return Find(path) != nullptr; }
  jet::Status SyncDirectory(const std::filesystem::path&) override { return jet::Status::Ok(); }
  bool LockFileHeld(const std::filesystem::path&) override { return false; }

 private:
  class Reader : public jet::ReadableFile {
   public:
    explicit Reader(Bytes bytes) : bytes_(std::move(bytes)) {}
    jet::Status ReadAt(uint64_t offset, void* out, size_t n) override {
      if (offset > bytes_->size() || n > bytes_->size() - offset)
        return jet::Status::IoError("read past the end");
      if (n) std::memcpy(out, bytes_->data() + offset, n);
      return jet::Status::Ok();
    }
    uint64_t Size() const override { return bytes_->size(); }

   private:
    Bytes bytes_;
  };
  class Writer : public jet::WritableFile {
   public:
    explicit Writer(Bytes bytes) : bytes_(std::move(bytes)) {}
    jet::Status WriteAt(uint64_t offset, const void* data, size_t n) override {
      // A copy far larger than any input this target takes is a fault.
      if (offset + n > (64u << 20)) std::abort();
      if (bytes_->size() < offset + n) bytes_->resize(offset + n);
      if (n) std::memcpy(bytes_->data() + offset, data, n);
      return jet::Status::Ok();
    }
    jet::Status ReadAt(uint64_t offset, void* out, size_t n) override {
      if (offset > bytes_->size() || n > bytes_->size() - offset)
        return jet::Status::IoError("read past the end");
      if (n) std::memcpy(out, bytes_->data() + offset, n);
      return jet::Status::Ok();
    }
    jet::Status Sync() override { return jet::Status::Ok(); }
    jet::Status Close() override { return jet::Status::Ok(); }

   private:
    Bytes bytes_;
  };

  std::map<std::string, Bytes> files_;
};

// A copy reported written must check sound; a failure leaves nothing but the source.
void ExpectSoundCopyOrNothing(MemoryEnv& env, const jet::Status& s, const char* copy) {
  if (!s.ok()) {
    if (env.count() != 1) std::abort();
    return;
  }
  const MemoryEnv::Bytes* bytes = env.Find(copy);
  if (!bytes) std::abort();
  MemoryFile file(reinterpret_cast<const uint8_t*>((*bytes)->data()), (*bytes)->size());
  jet::CheckReport report;
  if (!jet::CheckDatabase(&file, jet::CheckOptions(), &report).ok() || !report.sound())
    std::abort();
  (void)env.Remove(copy);
}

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

  MemoryEnv env;
  env.Put("source.mdb", data, size);
  ExpectSoundCopyOrNothing(env, jet::CompactDatabase(&env, "source.mdb", "compacted.mdb"),
                           "compacted.mdb");
  jet::SalvageReport salvage;
  ExpectSoundCopyOrNothing(env, jet::SalvageDatabase(&env, "source.mdb", "salvaged.mdb", &salvage),
                           "salvaged.mdb");
  return 0;
}
