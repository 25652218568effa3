#include "jet/compact/compact.h"

#include <cstring>
#include <exception>
#include <string>
#include <thread>

#include "jet/base/coding.h"
#include "jet/compact/compact_writer.h"
#include "jet/compact/copy_failure.h"
#include "jet/compact/repair_plan.h"
#include "jet/compact/verify_compacted.h"
#include "jet/format/index_page.h"
#include "jet/format/long_value.h"
#include "jet/read/table_reader.h"
#include "jet/check/check.h"
#include "jet/read/table_def_reader.h"
#include "jet/read/long_value_reader.h"

namespace jet {

namespace {

// Pages cached, within 64 MB for the whole run at any size with what the
// check and the writer hold besides. The writer reads the source's rows in
// key order, so it gets the most; the source's check runs beside it and
// reads in page order, mostly once; the copy is dense and laid out in the
// order it is read back.
constexpr size_t kSourceCachePages = 4096;       // 16 MB
constexpr size_t kSourceCheckCachePages = 1024;  // 4 MB
constexpr size_t kCopyCachePages = 2048;         // 8 MB, checker and reader each
constexpr size_t kDefinitionCachePages = 64;     // the source once the copy is written

std::filesystem::path TemporaryBeside(const std::filesystem::path& dst, int attempt) {
  std::filesystem::path p = dst;
  p += ".compacting";
  if (attempt > 0) p += std::to_string(attempt);
  return p;
}

// What a salvage's copy says of the header page it rebuilt: a row of its
// error table and a line of its summary. The rebuilt header names no
// password, whatever the damaged one held.
void RecordRebuiltHeader(const Header& header, RepairPlan* plan) {
  SalvageLoss loss;
  loss.code = SalvageLoss::kHeaderRebuilt;
  loss.description = header.DamageText() + "; rebuilt from the other pages, with no database password";
  plan->losses.push_back(std::move(loss));
  plan->rebuilt.push_back("header rebuilt: no database password: set one again if the original had one");
}

}  // namespace

Status CompactDatabase(Env* env, const std::filesystem::path& src,
                       const std::filesystem::path& dst, CompactStats* stats,
                       const ProgressFn& progress) {
  RepairPlan plan;
  return WriteVerifiedCopy(env, src, dst, RepairMode::kLossless, stats, &plan, progress);
}

Status WriteVerifiedCopy(Env* env, const std::filesystem::path& src,
                         const std::filesystem::path& dst, RepairMode mode, CompactStats* stats,
                         RepairPlan* plan_out, const ProgressFn& progress) {
  if (env->Exists(dst)) return Status::Exists("destination " + dst.string() + " already exists");
  if (env->LockFileHeld(src))
    return Status::InUse("database " + src.string() + " is in use (its lock file is held)");
  std::unique_ptr<ReadableFile> in;
  JET_RETURN_IF_ERROR(env->OpenForRead(src, &in));
  std::unique_ptr<Pager> source;
  JET_RETURN_IF_ERROR(Pager::Open(in.get(), &source, kSourceCachePages));
  if (source->header().has_password)
    return Status::PasswordProtected("database " + src.string() + " has a password");
  // Only a salvage rebuilds a damaged header page: a compaction refuses
  // before writing anything, and the operator's database keeps its header.
  if (source->header().damaged() && mode != RepairMode::kSalvage)
    return Status::Corrupt("database " + src.string() + ": " + source->header().DamageText() +
                           " (a salvage rebuilds it)");

  // A source the checker finds damaged is repaired in the copy, if that
  // loses nothing; a sound one is copied as it reads.
  CompactStats local;
  if (!stats) stats = &local;
  // Three passes of the source's size each: the check of the source (or a
  // repair's reading of it) and the writing, which run side by side, then
  // the check of the copy.
  const uint64_t pass = source->page_count();
  ProgressReporter reporter(&progress, 3 * pass);
  // The source's content as the copy must hold it, digested by the check of
  // the source as it reads every row and entry (or from the repair plan).
  ContentDigest source_content;

  RepairPlan& plan = *plan_out;
  const RepairPlan* repair = nullptr;
  auto plan_repair = [&]() -> Status {
    JET_RETURN_IF_ERROR(PlanRepair(source.get(), &plan));
    if (plan.loss)
      return Status::Corrupt("cannot repair without loss: " + plan.loss->what + " (" +
                             std::to_string(plan.loss->rows_at_stake) + " rows at stake)");
    repair = &plan;
    *stats = CompactStats{};
    stats->rebuilt = plan.rebuilt;
    source_content.Clear();
    return DigestContent(source.get(), repair, &source_content, reporter.Pass(0, pass));
  };
  // The check of the source runs on a second thread while the copy is
  // written: its verdict decides afterwards whether that copy stands or is
  // thrown away for one written from a repair plan. The thread is joined
  // before anything it uses goes out of scope.
  std::unique_ptr<ReadableFile> check_in;
  Status checked;
  std::jthread checker;
  if (mode == RepairMode::kSalvage) {
    // Whatever the checker says, every row is read from the pages as the
    // plan finds them and every index is rebuilt. A damaged header page is
    // rebuilt too (compact_writer.cpp), its loss first.
    if (source->header().damaged()) RecordRebuiltHeader(source->header(), &plan);
    JET_RETURN_IF_ERROR(PlanRepair(source.get(), &plan, RepairMode::kSalvage));
    repair = &plan;
    *stats = CompactStats{};
    stats->rebuilt = plan.rebuilt;
    JET_RETURN_IF_ERROR(DigestContent(source.get(), repair, &source_content, reporter.Pass(0, pass)));
  } else {
    JET_RETURN_IF_ERROR(env->OpenForRead(src, &check_in));
    checker = std::jthread([&] {
      try {
        checked = CheckCompactionSource(check_in.get(), kSourceCheckCachePages, {}, &source_content);
      } catch (const std::exception& e) {
        checked = Status::Internal(std::string("checking the source: ") + e.what());
      }
    });
  }

  std::filesystem::path tmp;
  std::unique_ptr<WritableFile> out;
  for (int attempt = 0;; ++attempt) {
    tmp = TemporaryBeside(dst, attempt);
    Status s = env->CreateNew(tmp, &out);
    if (s.ok()) break;
    if (s.code() != Status::Code::kExists || attempt >= 20) return s;
  }
  // Cleanup after a failure reports the failure, not the cleanup's own result.
  auto fail = [&](Status s) {
    if (out) (void)out->Close();
    out.reset();
    (void)env->Remove(tmp);
    return s;
  };
  // While the check runs beside it, the writing reports for both.
  const ProgressFn writing = checker.joinable() ? reporter.Pass(0, 2 * pass) : reporter.Pass(pass, pass);
  Status s = WriteCompacted(source.get(), out.get(), stats, repair, writing);
  // A copy written before the repair plan was made is replaced by one written from it.
  auto rewrite = [&]() -> Status {
    (void)out->Close();
    out.reset();
    (void)env->Remove(tmp);
    JET_RETURN_IF_ERROR(env->CreateNew(tmp, &out));
    return WriteCompacted(source.get(), out.get(), stats, repair, writing);
  };
  if (checker.joinable()) {
    checker.join();
    if (checked.code() == Status::Code::kCorrupt) {
      Status planned = plan_repair();
      if (!planned.ok()) return fail(planned);
      s = rewrite();
    } else if (!checked.ok()) {
      return fail(checked);
    }
  }
  if (!repair && (s.code() == Status::Code::kUnsupported || s.code() == Status::Code::kCorrupt)) {
    // What the checker lets pass as slack can still stop the copy (a table's
    // map listing another table's data page): repaired like damage, once.
    Status planned = plan_repair();
    if (!planned.ok()) return fail(planned);
    bool changes = false;
    for (const TableRepair& t : plan.tables) changes = changes || t.changed();
    if (changes) s = rewrite();
  }
  if (s.ok()) s = out->Sync();
  if (s.ok()) s = out->Close();
  if (!s.ok()) return fail(s);
  out.reset();
  // From here the source is read only for its catalog and definitions: the
  // writer's cache makes room for the copy's readers.
  source.reset();
  s = Pager::Open(in.get(), &source, kDefinitionCachePages);
  if (!s.ok()) return fail(s);

  // Read back what was written and prove it holds the same content.
  {
    std::unique_ptr<ReadableFile> back, back_to_digest;
    s = env->OpenForRead(tmp, &back);
    if (s.ok()) s = env->OpenForRead(tmp, &back_to_digest);
    std::unique_ptr<Pager> copy;
    if (s.ok()) s = Pager::Open(back_to_digest.get(), &copy, kCopyCachePages);
    // The copy is checked here while its content is digested on a second
    // thread, by the plain walk over its rows and index trees.
    ContentDigest copy_content;
    Status digested;
    if (s.ok()) {
      std::jthread digester([&] {
        try {
          digested = DigestContent(copy.get(), nullptr, &copy_content);
        } catch (const std::exception& e) {
          digested = Status::Internal(std::string("digesting the copy: ") + e.what());
        }
      });
      s = CheckCompactionOutput(back.get(), kCopyCachePages, reporter.Pass(2 * pass, pass));
    }
    if (s.ok()) s = digested;
    if (s.ok()) s = CompareContent(source.get(), copy.get(), source_content, copy_content, repair);
    if (!s.ok()) {
      copy.reset();
      back.reset();
      back_to_digest.reset();
      return fail(CopyFailure("read back", s));
    }
  }
  s = env->RenameNoReplace(tmp, dst);
  if (!s.ok()) return fail(s);
  std::filesystem::path dir = dst.parent_path();
  if (dir.empty()) dir = ".";
  s = env->SyncDirectory(dir);
  if (!s.ok()) {
    // The file is complete but its name may not survive a crash: undo.
    (void)env->Remove(dst);
    return s;
  }
  reporter.Finish();
  return Status::Ok();
}

}  // namespace jet
