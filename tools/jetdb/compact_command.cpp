// Placeholder until the compact command is built.
#include <cstdio>

#include "tools/jetdb/commands.h"

int RunCompact(int, char**) {
  std::fprintf(stderr, "jetdb compact: not built yet\n");
  return 2;
}
