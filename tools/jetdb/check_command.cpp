// jetdb check DB [--verbose]: each damage finding says whether a compaction
// repairs it without loss ("repairable") or the rows of its table it costs
// ("loss: N rows at stake"), as the repair plan finds them.
#include <memory>
#include <string>

#include "jet/check/check.h"
#include "jet/compact/repair_plan.h"
#include "jet/read/database.h"
#include "tools/jetdb/commands.h"
#include "tools/jetdb/exit_code.h"
#include "tools/jetdb/output.h"
#include "tools/jetdb/progress.h"

namespace jetdb {

namespace {

// The table a finding's object belongs to: "table T", "table T long
// values", "index T.I"; empty for the database as a whole.
std::string FindingTable(const std::string& object) {
  if (object.rfind("table ", 0) == 0) {
    std::string name = object.substr(6);
    const std::string suffix = " long values";
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      name.resize(name.size() - suffix.size());
    return name;
  }
  if (object.rfind("index ", 0) == 0) return object.substr(6, object.find('.', 6) - 6);
  return {};
}

// The label of a damage finding: what a compaction of the database does
// about it.
std::string RepairLabel(const jet::RepairPlan& plan, const jet::CheckFinding& f) {
  if (f.object == jet::kHeaderPageObject) return "compact refuses it, salvage rebuilds it";
  const std::string table = FindingTable(f.object);
  for (const jet::TableRepair& t : plan.tables)
    if (t.lossy && t.name == table)
      return "loss: " + std::to_string(t.rows_at_stake) + " rows at stake";
  return "repairable";
}

}  // namespace

int RunCheck(const CheckArgs& args, jet::Env* env) {
  jet::CheckOptions options;
  options.keep_slack = args.verbose;
  options.max_findings = args.verbose ? 100000 : 1000;
  jet::CheckReport report;
  TerminalProgress progress;
  options.progress = progress.callback();
  jet::Status s = jet::CheckDatabase(env, PathFromUtf8(args.db), options, &report);
  progress.Finish();
  if (!s.ok()) return Fail(Command::kCheck, args.db, s);
  // Damage found: what a compaction would make of it.
  jet::RepairPlan plan;
  std::string unplanned;
  if (!report.sound()) {
    std::unique_ptr<jet::Database> db;
    s = jet::Database::Open(env, PathFromUtf8(args.db), &db, {.allow_damaged_header = true});
    if (s.ok()) s = jet::PlanRepair(db->pager(), &plan);
    if (s.IsIo()) return Fail(Command::kCheck, args.db, s);
    if (!s.ok()) unplanned = s.message();
  }
  Output out;
  std::string& b = out.buffer();
  for (const jet::CheckFinding& f : report.findings) {
    const bool damage = f.kind == jet::CheckFinding::Kind::kDamage;
    b += damage ? "damage: " : "slack: ";
    b += f.ToString();
    if (damage) b += unplanned.empty() ? " [" + RepairLabel(plan, f) + "]" : " [no repair: " + unplanned + "]";
    b += '\n';
    out.MaybeFlush();
  }
  const uint64_t shown = report.findings.size();
  const uint64_t total = report.damage + (args.verbose ? report.slack : 0);
  if (shown < total) b += "... " + std::to_string(total - shown) + " more findings not shown\n";
  if (args.verbose || !report.sound()) {
    b += args.db + ": " + std::to_string(report.pages) + " pages, " + std::to_string(report.tables) +
         " tables, " + std::to_string(report.rows) + " rows, " + std::to_string(report.long_values) +
         " long values, " + std::to_string(report.index_entries) + " index entries; " +
         std::to_string(report.damage) + " damage, " + std::to_string(report.slack) + " slack\n";
  }
  if (!out.Finish()) return kExitFailed;
  return report.sound() ? kExitDone : kExitRefused;
}

}  // namespace jetdb
