// jetdb check DB [--verbose]
#include <string>

#include "jet/check/check.h"
#include "tools/jetdb/commands.h"
#include "tools/jetdb/exit_code.h"
#include "tools/jetdb/output.h"
#include "tools/jetdb/progress.h"

namespace jetdb {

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
  Output out;
  std::string& b = out.buffer();
  for (const jet::CheckFinding& f : report.findings) {
    b += f.kind == jet::CheckFinding::Kind::kDamage ? "damage: " : "slack: ";
    b += f.ToString();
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
