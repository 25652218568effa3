#include "jet/compact/salvage.h"

#include "jet/compact/compact.h"
#include "jet/repair/plan.h"

namespace jet {

Status SalvageDatabase(Env* env, const std::filesystem::path& src, const std::filesystem::path& dst,
                       SalvageReport* report, const ProgressFn& progress) {
  *report = SalvageReport{};
  CompactStats stats;
  RepairPlan plan;
  JET_RETURN_IF_ERROR(
      WriteVerifiedCopy(env, src, dst, RepairMode::kSalvage, &stats, &plan, progress));
  report->tables = plan.user_tables;
  report->rows_kept = plan.rows_kept;
  for (const SalvageLoss& loss : plan.losses) {
    if (loss.code == SalvageLoss::kRowNoLongerLive) {
      ++report->rows_stale;
      continue;
    }
    ++report->losses;
    report->rows_lost += loss.rows;
    if (loss.code == SalvageLoss::kValueLost) ++report->values_lost;
  }
  report->rebuilt = std::move(stats.rebuilt);
  return Status::Ok();
}

}  // namespace jet
