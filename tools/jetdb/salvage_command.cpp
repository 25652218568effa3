// jetdb salvage SRC DST: exit 0 every row and value copied; 1 the copy was
// written with losses (each a row of its MSysCompactError table); 2 no copy
// was written (nothing at DST).
#include <cstdio>
#include <string>

#include "jet/compact/salvage.h"
#include "tools/jetdb/commands.h"
#include "tools/jetdb/exit_code.h"
#include "tools/jetdb/progress.h"

namespace jetdb {

int RunSalvage(const SalvageArgs& args, jet::Env* env) {
  jet::SalvageReport report;
  TerminalProgress progress;
  jet::Status s = jet::SalvageDatabase(env, PathFromUtf8(args.src), PathFromUtf8(args.dst), &report,
                                       progress.callback());
  progress.Finish();
  if (!s.ok()) return Fail(Command::kSalvage, args.src, s);
  for (const std::string& line : report.rebuilt) std::fprintf(stderr, "%s\n", line.c_str());
  std::fprintf(stderr, "salvaged %llu tables: %llu rows kept, %llu rows lost, %llu values lost\n",
               static_cast<unsigned long long>(report.tables),
               static_cast<unsigned long long>(report.rows_kept),
               static_cast<unsigned long long>(report.rows_lost),
               static_cast<unsigned long long>(report.values_lost));
  return report.lossless() ? kExitDone : kExitRefused;
}

}  // namespace jetdb
