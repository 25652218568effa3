#include "jet/check/check.h"

#include <memory>
#include <string>
#include <vector>

#include "jet/base/bitmap.h"
#include "jet/check/findings.h"
#include "jet/check/indexes.h"
#include "jet/check/long_values.h"
#include "jet/check/page_owners.h"
#include "jet/check/tables.h"
#include "jet/check/usage_maps.h"
#include "jet/read/catalog.h"
#include "jet/read/pager.h"

namespace jet {

namespace {

// One run over a database: the catalog first, then each table it lists
// (definition, rows and long values, indexes), the relationships between
// them, and last the global usage map against every page's owner.
class Checker {
 public:
  Checker(Pager* pager, const CheckOptions& options, CheckReport* report)
      : pager_(pager),
        findings_(options, report),
        owners_(pager->page_count(), &findings_),
        long_values_(pager, &findings_, &owners_),
        indexes_(pager, &findings_, &owners_, options.observer),
        tables_(pager, &findings_, &owners_, &long_values_, options.observer),
        progress_(&options.progress, pager->page_count()) {
    owners_.set_progress(&progress_);
  }

  Status Run();

 private:
  Status CheckTable(const TableToCheck& entry, bool catalog);

  Pager* pager_;
  Findings findings_;
  PageOwners owners_;
  LongValueCheck long_values_;
  IndexCheck indexes_;
  TableCheck tables_;
  ProgressReporter progress_;
};

Status Checker::CheckTable(const TableToCheck& entry, bool catalog) {
  TableDef def;
  uint32_t object = 0;
  bool readable = false;
  JET_RETURN_IF_ERROR(tables_.Check(entry, catalog, &def, &object, &readable));
  if (!readable) return Status::Ok();
  long_values_.CheckMaps(def, object);
  for (size_t i = 0; i < def.physical_indexes.size(); ++i)
    indexes_.Check(def, entry.name, i, tables_.rows());
  tables_.CheckLogicalIndexes(def, object, entry.page);
  return Status::Ok();
}

Status Checker::Run() {
  const uint32_t pages = owners_.pages();
  // A damaged header page is damage like any other: the rest is read as
  // the other pages show it.
  if (pager_->header().damaged()) {
    const uint32_t header = findings_.NewObject(kHeaderPageObject);
    for (const std::string& what : pager_->header().damage) findings_.Damage(header, 0, what);
  }
  JET_RETURN_IF_ERROR(CheckTable({kCatalogPage, "MSysObjects", true}, /*catalog=*/true));
  Bitmap listed;
  listed.Resize(pages);
  listed.Set(kCatalogPage);
  for (const TableToCheck& t : tables_.TakeListed()) {
    if (t.page == kCatalogPage) continue;
    if (t.page >= pages || t.page < 3) {
      findings_.Damage(Findings::kDatabase, 0,
                       "catalog lists table \"" + t.name + "\" at page " + std::to_string(t.page) +
                           ", outside the file");
      continue;
    }
    if (listed.Get(t.page)) {
      findings_.Damage(Findings::kDatabase, t.page,
                       "catalog lists table \"" + t.name + "\" at a page already listed");
      continue;
    }
    listed.Set(t.page);
    JET_RETURN_IF_ERROR(CheckTable(t, false));
  }
  for (const Relation& r : tables_.relations()) {
    if (r.table_page >= pages || !listed.Get(r.table_page)) {
      findings_.Damage(r.object, 0,
                       "relationship names table page " + std::to_string(r.table_page) +
                           ", which the catalog does not list");
    }
  }
  CheckGlobalMap(pager_, &findings_, &owners_, [this](uint32_t table, uint64_t rows) {
    return tables_.CountVouchesFor(table, rows);
  });
  // Pages no object claims (free ones) are checked too, by the global map.
  progress_.Finish();
  return Status::Ok();
}

// kCorrupt (a database read) or kMismatch (one written) naming the first
// finding when the checker finds damage.
Status RequireSound(ReadableFile* file, const char* what, bool output, size_t cache_pages,
                    const ProgressFn& progress, CheckObserver* observer) {
  CheckOptions options;
  options.observer = observer;
  options.max_findings = 1;
  options.cache_pages = cache_pages;
  options.progress = progress;
  CheckReport report;
  Status s = CheckDatabase(file, options, &report);
  if (!s.ok()) {
    // A copy we wrote that does not even parse failed verification; a read the
    // system refused, or a fault of ours, keeps its kind.
    const bool unreadable_bytes = s.code() == Status::Code::kCorrupt ||
                                  s.code() == Status::Code::kUnsupported ||
                                  s.code() == Status::Code::kNotJet;
    if (output && unreadable_bytes)
      return Status::Mismatch(std::string(what) + " cannot be checked: " + s.message());
    return s;
  }
  if (report.sound()) return Status::Ok();
  std::string first = report.findings.empty() ? "damage found" : report.findings.front().ToString();
  std::string m = std::string(what) + " is damaged (" + std::to_string(report.damage) + " finding" +
                  (report.damage == 1 ? "" : "s") + "; first: " + first + ")";
  return output ? Status::Mismatch(m) : Status::Corrupt(m);
}

}  // namespace

// The checker reports a structure it cannot read as a finding and goes on.
// A read the system refused says nothing about the database: every read
// passes through here, and the first refused one ends the check as what it is.
class ReadFailureRecorder final : public ReadableFile {
 public:
  explicit ReadFailureRecorder(ReadableFile* file) : file_(file) {}
  Status ReadAt(uint64_t offset, void* out, size_t n) override {
    Status s = file_->ReadAt(offset, out, n);
    if (!s.ok() && first_failure_.ok()) first_failure_ = s;
    return s;
  }
  uint64_t Size() const override { return file_->Size(); }
  const Status& first_failure() const { return first_failure_; }

 private:
  ReadableFile* file_;
  Status first_failure_;
};

Status CheckDatabase(ReadableFile* file, const CheckOptions& options, CheckReport* report) {
  *report = CheckReport();
  ReadFailureRecorder reads(file);
  std::unique_ptr<Pager> pager;
  JET_RETURN_IF_ERROR(Pager::Open(&reads, &pager, options.cache_pages));
  if (pager->header().has_password) {
    return Status::PasswordProtected(
        "the database has a password; it cannot be checked without it");
  }
  report->pages = pager->page_count();
  if (report->pages < 3)
    return Status::NotJet("file too short for a database (" + std::to_string(report->pages) +
                          " pages)");
  Checker checker(pager.get(), options, report);
  Status s = checker.Run();
  if (!reads.first_failure().ok()) {
    *report = CheckReport();
    return reads.first_failure();
  }
  return s;
}

Status CheckDatabase(Env* env, const std::filesystem::path& path, const CheckOptions& options,
                     CheckReport* report) {
  std::unique_ptr<ReadableFile> file;
  JET_RETURN_IF_ERROR(env->OpenForRead(path, &file));
  return CheckDatabase(file.get(), options, report);
}

Status CheckCompactionSource(ReadableFile* file, size_t cache_pages, const ProgressFn& progress,
                             CheckObserver* observer) {
  return RequireSound(file, "the source", /*output=*/false, cache_pages, progress, observer);
}
Status CheckCompactionOutput(ReadableFile* file, size_t cache_pages, const ProgressFn& progress) {
  return RequireSound(file, "the compacted copy", /*output=*/true, cache_pages, progress, nullptr);
}

}  // namespace jet
