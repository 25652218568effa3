// Placeholder until the check command is built.
#include <cstdio>

#include "tools/jetdb/commands.h"

int RunCheck(int, char**) {
  std::fprintf(stderr, "jetdb check: not built yet\n");
  return 2;
}
