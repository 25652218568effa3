// jetdb tables DB [--system]
#include "jet/read/database.h"
#include "tools/jetdb/commands.h"
#include "tools/jetdb/exit_code.h"
#include "tools/jetdb/output.h"

namespace jetdb {

int RunTables(const TablesArgs& args, jet::Env* env) {
  std::unique_ptr<jet::Database> db;
  jet::Status s = jet::Database::Open(env, PathFromUtf8(args.db), &db);
  if (!s.ok()) return Fail(Command::kTables, args.db, s);
  Output out;
  for (const auto* e : db->catalog().Tables(args.system)) {
    out.buffer().append(e->name);
    out.buffer().push_back('\n');
    out.MaybeFlush();
  }
  return out.Finish() ? kExitDone : kExitFailed;
}

}  // namespace jetdb
