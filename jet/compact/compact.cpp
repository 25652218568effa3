#include "jet/compact/compact.h"

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "jet/base/write_behind.h"
#include "jet/check/check.h"
#include "jet/compact/compact_writer.h"
#include "jet/compact/copy_failure.h"
#include "jet/compact/digest_behind.h"
#include "jet/repair/plan.h"
#include "jet/compact/verify_compacted.h"

namespace jet {

namespace {

// Pages cached, within 48 MB for the whole run with what the check and the
// writer hold besides. The writer reads the source's rows in key order, so
// it gets the most, though keys mostly follow the pages; the checks read
// each page once, in page order, with the long values their rows lead to
// (an index's keys are proven by sums, not by fetching its rows), and the
// copy is dense and laid out in the order it is read back.
constexpr size_t kSourceCachePages = 1024;       // 4 MB
constexpr size_t kSourceCheckCachePages = 512;   // 2 MB
constexpr size_t kSourceDigestCachePages = 256;  // 1 MB: long values, read once in row order
constexpr size_t kCopyCachePages = 512;          // 2 MB, checker and reader each
constexpr size_t kDefinitionCachePages = 64;     // the source once the copy is written

// Names tried for the copy beside its destination before giving up.
constexpr int kTemporaryNames = 21;

// What a salvage's copy says of the header page it rebuilt: a row of its
// error table and a line of its summary. The rebuilt header names no
// password, whatever the damaged one held.
void RecordRebuiltHeader(const Header& header, RepairPlan* plan) {
  SalvageLoss loss;
  loss.code = SalvageLoss::kHeaderRebuilt;
  loss.description =
      header.DamageText() + "; rebuilt from the other pages, with no database password";
  plan->losses.push_back(std::move(loss));
  plan->rebuilt.push_back(
      "header rebuilt: no database password: set one again if the original had one");
}

bool AnyTableChanged(const RepairPlan& plan) {
  for (const TableRepair& t : plan.tables)
    if (t.changed()) return true;
  return false;
}

// Runs `work` on a thread of its own; an exception it throws becomes the
// status, so that no fault of the engine escapes a thread.
std::jthread RunBeside(const char* what, Status* status, std::function<Status()> work) {
  return std::jthread([what, status, work = std::move(work)] {
    try {
      *status = work();
    } catch (const std::exception& e) {
      *status = Status::Internal(std::string(what) + ": " + e.what());
    }
  });
}

// The copy under a temporary name beside its destination. Unless it is
// committed it is closed and removed, whatever went wrong: a failure leaves
// nothing behind.
class TemporaryCopy {
 public:
  TemporaryCopy(Env* env, std::filesystem::path dst) : env_(env), dst_(std::move(dst)) {}
  TemporaryCopy(const TemporaryCopy&) = delete;
  TemporaryCopy& operator=(const TemporaryCopy&) = delete;
  ~TemporaryCopy() { Discard(); }

  // Under the first of "DST.compacting", "DST.compacting1", ... no file has.
  Status Create() {
    for (int attempt = 0;; ++attempt) {
      std::filesystem::path p = dst_;
      p += ".compacting";
      if (attempt > 0) p += std::to_string(attempt);
      Status s = Open(p);
      if (s.ok()) {
        path_ = std::move(p);
        return s;
      }
      if (s.code() != Status::Code::kExists || attempt + 1 >= kTemporaryNames) return s;
    }
  }
  // Written behind: the writer goes on while its pages reach the file.
  WritableFile* file() const { return writes_.get(); }
  const std::filesystem::path& path() const { return path_; }

  // Empties the copy to write it again under the same name.
  Status Restart() {
    (void)CloseFile();
    (void)env_->Remove(path_);
    return Open(path_);
  }
  // Flushes and closes the copy, written whole.
  Status Finish() {
    JET_RETURN_IF_ERROR(writes_->Sync());
    return CloseFile();
  }
  // Moves the copy to its destination with a rename that cannot replace a
  // file, and makes the new name survive a crash.
  Status Commit() {
    JET_RETURN_IF_ERROR(env_->RenameNoReplace(path_, dst_));
    path_.clear();
    std::filesystem::path dir = dst_.parent_path();
    if (dir.empty()) dir = ".";
    Status s = env_->SyncDirectory(dir);
    // The file is complete but its name may not survive a crash: undo.
    if (!s.ok()) (void)env_->Remove(dst_);
    return s;
  }

 private:
  // Cleanup after a failure reports the failure, not the cleanup's own result.
  void Discard() {
    (void)CloseFile();
    if (!path_.empty()) (void)env_->Remove(path_);
  }
  Status Open(const std::filesystem::path& p) {
    JET_RETURN_IF_ERROR(env_->CreateNew(p, &file_));
    writes_ = std::make_unique<WriteBehindFile>(file_.get());
    return Status::Ok();
  }
  // Every write made (or given up after a failure), then the file closed.
  Status CloseFile() {
    Status s = writes_ ? writes_->Close() : Status::Ok();
    writes_.reset();
    file_.reset();
    return s;
  }

  Env* env_;
  std::filesystem::path dst_;
  std::filesystem::path path_;  // empty until created, and once committed
  std::unique_ptr<WritableFile> file_;
  std::unique_ptr<WriteBehindFile> writes_;  // over file_
};

// One run of the pipeline: the source opened, read (checked beside the
// writing, or planned), the copy written, then read back and verified.
class Compaction {
 public:
  Compaction(Env* env, std::filesystem::path src, RepairMode mode, CompactStats* stats,
             RepairPlan* plan, const ProgressFn& progress)
      : env_(env),
        src_(std::move(src)),
        mode_(mode),
        stats_(stats),
        plan_(plan),
        progress_(progress) {}

  Status OpenSource();
  Status ReadSource();
  // Writes the copy, flushes it and proves it holds the source's content.
  Status WriteAndVerify(TemporaryCopy* copy);
  void Finish() { reporter_.Finish(); }

 private:
  // The copy as read back from disk: its pager and its content.
  struct ReadCopy {
    std::unique_ptr<ReadableFile> file;
    std::unique_ptr<Pager> pager;
    ContentDigest content;
  };
  Status OpenSourcePager(size_t cache_pages);
  Status Plan(RepairMode mode);
  Status Write(TemporaryCopy* copy, bool* check_pending);
  Status Rewrite(TemporaryCopy* copy);
  Status ReadBack(const std::filesystem::path& copy, ReadCopy* back);
  Status Compare(const ReadCopy& back);

  Env* env_;
  const std::filesystem::path src_;
  const RepairMode mode_;
  CompactStats* stats_;
  RepairPlan* plan_;
  const ProgressFn& progress_;
  // Three passes of the source's size each: the check of the source (or a
  // repair's reading of it) and the writing, which run side by side, then
  // the check of the copy.
  uint64_t pass_ = 0;
  ProgressReporter reporter_;
  ProgressFn writing_;
  std::unique_ptr<ReadableFile> in_;
  std::unique_ptr<Pager> source_;
  // The source's content as the copy must hold it, digested by the check of
  // the source as it reads every row and entry (or from the repair plan).
  ContentDigest source_content_;
  const RepairPlan* repair_ = nullptr;
  std::unique_ptr<ReadableFile> check_in_;
  Status checked_;
  // Last: joined before anything it uses goes.
  std::jthread checker_;
};

Status Compaction::OpenSource() {
  if (env_->LockFileHeld(src_))
    return Status::InUse("database " + src_.string() + " is in use (its lock file is held)");
  JET_RETURN_IF_ERROR(env_->OpenForRead(src_, &in_));
  JET_RETURN_IF_ERROR(OpenSourcePager(kSourceCachePages));
  if (source_->header().has_password)
    return Status::PasswordProtected("database " + src_.string() + " has a password");
  // Only a salvage rebuilds a damaged header page: a compaction refuses
  // before writing anything, and the operator's database keeps its header.
  if (source_->header().damaged() && mode_ != RepairMode::kSalvage)
    return Status::Corrupt("database " + src_.string() + ": " + source_->header().DamageText() +
                           " (a salvage rebuilds it)");
  pass_ = source_->page_count();
  reporter_ = ProgressReporter(&progress_, 3 * pass_);
  return Status::Ok();
}

// The source's reader, with the cache its next reads want: the writer's
// large one, or a small one for definitions once the copy is written.
Status Compaction::OpenSourcePager(size_t cache_pages) {
  source_.reset();
  return Pager::Open(in_.get(), &source_, cache_pages);
}

// A salvage reads every row from the pages as the plan finds them and
// rebuilds every index, whatever a check would say; a damaged header page
// is rebuilt too (compact_writer.cpp), its loss first. A compaction checks
// the source on a second thread while the copy is written: its verdict
// decides afterwards whether that copy stands or is written again from a
// repair plan.
Status Compaction::ReadSource() {
  if (mode_ == RepairMode::kSalvage) {
    if (source_->header().damaged()) RecordRebuiltHeader(source_->header(), plan_);
    return Plan(RepairMode::kSalvage);
  }
  JET_RETURN_IF_ERROR(env_->OpenForRead(src_, &check_in_));
  checker_ = RunBeside("checking the source", &checked_, [this] {
    DigestBehind digest(check_in_.get(), kSourceDigestCachePages, &source_content_);
    Status checked = CheckCompactionSource(check_in_.get(), kSourceCheckCachePages, {}, &digest);
    Status digested = digest.Finish();
    return checked.ok() ? digested : checked;
  });
  return Status::Ok();
}

// The repair plan of the source, and the content the copy must then hold.
// A compaction refuses a plan that loses anything.
Status Compaction::Plan(RepairMode mode) {
  JET_RETURN_IF_ERROR(OpenSourcePager(kSourceCachePages));
  JET_RETURN_IF_ERROR(PlanRepair(source_.get(), plan_, mode));
  if (mode == RepairMode::kLossless && plan_->loss)
    return Status::Corrupt("cannot repair without loss: " + plan_->loss->what + " (" +
                           std::to_string(plan_->loss->rows_at_stake) + " rows at stake)");
  repair_ = plan_;
  *stats_ = CompactStats{};
  stats_->rebuilt = plan_->rebuilt;
  source_content_.Clear();
  return DigestContent(source_.get(), repair_, &source_content_, reporter_.Pass(0, pass_));
}

// The copy written while the source's check runs beside it is most likely
// the one that stands: once written it is flushed, read back and verified
// while that check goes on, and the check's verdict, when it comes, keeps it
// or has it written again from a repair plan and verified anew. The copy is
// compared with the source's content only once the check has read it all.
Status Compaction::WriteAndVerify(TemporaryCopy* copy) {
  bool check_pending = false;
  Status s = Write(copy, &check_pending);
  if (check_pending) {
    {
      // Written and flushed before the check was done: read back meanwhile.
      ReadCopy back;
      Status read = s.ok() ? ReadBack(copy->path(), &back) : Status::Ok();
      checker_.join();
      if (checked_.code() != Status::Code::kCorrupt) {
        JET_RETURN_IF_ERROR(checked_);
        JET_RETURN_IF_ERROR(s);
        JET_RETURN_IF_ERROR(CopyFailure("read back", read));
        return CopyFailure("read back", Compare(back));
      }
    }
    JET_RETURN_IF_ERROR(Plan(RepairMode::kLossless));
    s = Rewrite(copy);
    if (s.ok()) s = copy->Finish();
  }
  JET_RETURN_IF_ERROR(s);
  ReadCopy back;
  JET_RETURN_IF_ERROR(CopyFailure("read back", ReadBack(copy->path(), &back)));
  return CopyFailure("read back", Compare(back));
}

// Writes and flushes the copy. *check_pending: written (and flushed, or
// not, as the status says) while the source's check still runs, its
// verdict not yet known.
Status Compaction::Write(TemporaryCopy* copy, bool* check_pending) {
  // While the check runs beside it, the writing reports for both.
  writing_ = checker_.joinable() ? reporter_.Pass(0, 2 * pass_) : reporter_.Pass(pass_, pass_);
  Status s = WriteCompacted(source_.get(), copy->file(), stats_, repair_, writing_);
  if (checker_.joinable()) {
    if (s.ok()) {
      *check_pending = true;
      return copy->Finish();
    }
    checker_.join();
    if (checked_.code() == Status::Code::kCorrupt) {
      JET_RETURN_IF_ERROR(Plan(RepairMode::kLossless));
      s = Rewrite(copy);
    } else {
      JET_RETURN_IF_ERROR(checked_);
    }
  }
  if (!repair_ && (s.code() == Status::Code::kUnsupported || s.code() == Status::Code::kCorrupt)) {
    // What the checker lets pass as slack can still stop the copy (a table's
    // map listing another table's data page): repaired like damage, once.
    JET_RETURN_IF_ERROR(Plan(RepairMode::kLossless));
    if (AnyTableChanged(*plan_)) s = Rewrite(copy);
  }
  JET_RETURN_IF_ERROR(s);
  return copy->Finish();
}

// A copy written before the repair plan was made is replaced by one
// written from it.
Status Compaction::Rewrite(TemporaryCopy* copy) {
  JET_RETURN_IF_ERROR(copy->Restart());
  return WriteCompacted(source_.get(), copy->file(), stats_, repair_, writing_);
}

// Reads back what was written, flushed: the copy is checked while its
// content is digested on a second thread, by the plain walk over its rows
// and index trees. From here the source is read only for its catalog and
// definitions: the writer's cache makes room for the copy's readers.
Status Compaction::ReadBack(const std::filesystem::path& path, ReadCopy* back) {
  JET_RETURN_IF_ERROR(OpenSourcePager(kDefinitionCachePages));
  std::unique_ptr<ReadableFile> to_check;
  JET_RETURN_IF_ERROR(env_->OpenForRead(path, &to_check));
  JET_RETURN_IF_ERROR(env_->OpenForRead(path, &back->file));
  JET_RETURN_IF_ERROR(Pager::Open(back->file.get(), &back->pager, kCopyCachePages));
  Status digested;
  Status checked;
  {
    std::jthread digester = RunBeside("digesting the copy", &digested, [&] {
      return DigestContent(back->pager.get(), nullptr, &back->content);
    });
    checked = CheckCompactionOutput(to_check.get(), kCopyCachePages, reporter_.Pass(2 * pass_, pass_));
  }
  JET_RETURN_IF_ERROR(checked);
  return digested;
}

// The copy holds the source's content, as the source's check (or the
// repair plan) read it.
Status Compaction::Compare(const ReadCopy& back) {
  return CompareContent(source_.get(), back.pager.get(), source_content_, back.content, repair_);
}

}  // namespace

Status CompactDatabase(Env* env, const std::filesystem::path& src, const std::filesystem::path& dst,
                       CompactStats* stats, const ProgressFn& progress) {
  RepairPlan plan;
  return WriteVerifiedCopy(env, src, dst, RepairMode::kLossless, stats, &plan, progress);
}

// Write, verify, commit: the copy removes itself unless committed, and the
// checks beside the writing are joined before anything they use goes.
Status WriteVerifiedCopy(Env* env, const std::filesystem::path& src,
                         const std::filesystem::path& dst, RepairMode mode, CompactStats* stats,
                         RepairPlan* plan, const ProgressFn& progress) {
  if (env->Exists(dst)) return Status::Exists("destination " + dst.string() + " already exists");
  CompactStats local;
  Compaction compaction(env, src, mode, stats ? stats : &local, plan, progress);
  JET_RETURN_IF_ERROR(compaction.OpenSource());
  JET_RETURN_IF_ERROR(compaction.ReadSource());
  TemporaryCopy copy(env, dst);
  JET_RETURN_IF_ERROR(copy.Create());
  JET_RETURN_IF_ERROR(compaction.WriteAndVerify(&copy));
  JET_RETURN_IF_ERROR(copy.Commit());
  compaction.Finish();
  return Status::Ok();
}

}  // namespace jet
