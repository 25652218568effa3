// Placeholder until the create command is built.
#include <cstdio>

#include "tools/jetdb/commands.h"

int RunCreate(int, char**) {
  std::fprintf(stderr, "jetdb create: not built yet\n");
  return 2;
}
