// jetdb compact SRC DST: exit 0 compacted (a repair's rebuilt structures
// listed on stderr); 1 refused (damage that would lose a row, unsupported,
// password-protected or in-use source, DST exists, verification failed);
// 2 not a Jet 3 / Jet 4 database, or an I/O error.
#include <cstdio>
#include <string>

#include "jet/compact/compact.h"
#include "tools/jetdb/commands.h"
#include "tools/jetdb/exit_code.h"
#include "tools/jetdb/progress.h"

namespace jetdb {

int RunCompact(const CompactArgs& args, jet::Env* env) {
  jet::CompactStats stats;
  TerminalProgress progress;
  jet::Status s = jet::CompactDatabase(env, PathFromUtf8(args.src), PathFromUtf8(args.dst), &stats,
                                       progress.callback());
  progress.Finish();
  if (!s.ok()) return Fail(Command::kCompact, args.src, s);
  // A repaired source: what the copy rebuilt, one line per structure.
  for (const std::string& line : stats.rebuilt) std::fprintf(stderr, "%s\n", line.c_str());
  return kExitDone;
}

}  // namespace jetdb
