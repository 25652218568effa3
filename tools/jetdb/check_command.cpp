// jetdb check DB [--verbose]
#include <cstdio>
#include <cstring>
#include <string>

#include "jet/check/check.h"
#include "tools/jetdb/commands.h"
#include "tools/jetdb/output.h"

int RunCheck(int argc, char** argv) {
  const char* path = nullptr;
  bool verbose = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--verbose") == 0) {
      verbose = true;
    } else if (!path && argv[i][0] != '-') {
      path = argv[i];
    } else {
      std::fprintf(stderr, "jetdb check: unexpected argument \"%s\"\n", argv[i]);
      return 2;
    }
  }
  if (!path) {
    std::fprintf(stderr, "usage: jetdb check DB [--verbose]\n");
    return 2;
  }
  jet::CheckOptions options;
  options.keep_slack = verbose;
  options.max_findings = verbose ? 100000 : 1000;
  jet::CheckReport report;
  jet::Status s = jet::CheckDatabase(jet::DefaultEnv(), path, options, &report);
  if (!s.ok()) return jetdb::Fail("check", path, s);
  jetdb::Output out;
  std::string& b = out.buffer();
  for (const jet::CheckFinding& f : report.findings) {
    b += f.kind == jet::CheckFinding::Kind::kDamage ? "damage: " : "slack: ";
    b += f.ToString();
    b += '\n';
    out.MaybeFlush();
  }
  const uint64_t shown = report.findings.size();
  const uint64_t total = report.damage + (verbose ? report.slack : 0);
  if (shown < total) b += "... " + std::to_string(total - shown) + " more findings not shown\n";
  if (verbose || !report.sound()) {
    b += std::string(path) + ": " + std::to_string(report.pages) + " pages, " +
         std::to_string(report.tables) + " tables, " + std::to_string(report.rows) + " rows, " +
         std::to_string(report.long_values) + " long values, " +
         std::to_string(report.index_entries) + " index entries; " +
         std::to_string(report.damage) + " damage, " + std::to_string(report.slack) + " slack\n";
  }
  if (!out.Finish()) return 2;
  return report.sound() ? 0 : 1;
}
