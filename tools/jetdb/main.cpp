// jetdb: reads, checks and compacts Jet 3 / Jet 4 databases.
#include <cstdio>
#include <cstring>

#include "tools/jetdb/commands.h"

namespace {

struct Command {
  const char* name;
  int (*run)(int, char**);
  const char* usage;
};

constexpr Command kCommands[] = {
    {"tables", RunTables, "tables DB [--system]    table names, one per line"},
    {"export", RunExport, "export DB TABLE         the table's rows as JSON Lines"},
    {"check", RunCheck, "check DB [--verbose]    check the database's structure"},
    {"compact", RunCompact, "compact SRC DST         write a compacted copy of SRC to DST"},
    {"create", RunCreate,
     "create DB --format jet4|jet3 --recipe FILE [--scale X] [--unfragmented]\n"
     "                          build a database from a recipe"},
};

int Usage() {
  std::fprintf(stderr, "usage: jetdb COMMAND ARGS\n");
  for (const auto& c : kCommands) std::fprintf(stderr, "  jetdb %s\n", c.usage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  for (const auto& c : kCommands)
    if (std::strcmp(argv[1], c.name) == 0) return c.run(argc - 1, argv + 1);
  std::fprintf(stderr, "jetdb: unknown command \"%s\"\n", argv[1]);
  return Usage();
}
