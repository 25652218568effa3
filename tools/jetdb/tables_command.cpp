// jetdb tables DB [--system]
#include <cstdio>
#include <cstring>
#include <string>

#include "jet/read/database.h"
#include "tools/jetdb/commands.h"
#include "tools/jetdb/output.h"

int RunTables(int argc, char** argv) {
  const char* path = nullptr;
  bool system = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--system") == 0) {
      system = true;
    } else if (!path && argv[i][0] != '-') {
      path = argv[i];
    } else {
      std::fprintf(stderr, "jetdb tables: unexpected argument \"%s\"\n", argv[i]);
      return 2;
    }
  }
  if (!path) {
    std::fprintf(stderr, "usage: jetdb tables DB [--system]\n");
    return 2;
  }
  std::unique_ptr<jet::Database> db;
  jet::Status s = jet::Database::Open(jet::DefaultEnv(), path, &db);
  if (!s.ok()) return jetdb::Fail("tables", path, s);
  jetdb::Output out;
  for (const auto* e : db->catalog().Tables(system)) {
    out.buffer().append(e->name);
    out.buffer().push_back('\n');
    out.MaybeFlush();
  }
  return out.Finish() ? 0 : 2;
}
