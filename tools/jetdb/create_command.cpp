// jetdb create DB --format jet4|jet3 --recipe FILE [--scale X] [--unfragmented]
// --unfragmented writes the same live rows densely (no deletes, rewrites or turns).
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "jet/builder/builder.h"
#include "tools/jetdb/commands.h"
#include "tools/jetdb/exit_code.h"

namespace jetdb {

int RunCreate(const CreateArgs& args, jet::Env* env) {
  const jet::JetVersion version =
      args.format == "jet4" ? jet::JetVersion::kJet4 : jet::JetVersion::kJet3;
  std::ifstream in(PathFromUtf8(args.recipe), std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "jetdb create: %s: cannot read the recipe\n", args.recipe.c_str());
    return kExitFailed;
  }
  std::ostringstream text;
  text << in.rdbuf();
  jet::Recipe recipe;
  jet::Status s = jet::ParseRecipe(text.str(), version, &recipe);
  if (!s.ok()) return Fail(Command::kCreate, args.db, s);
  if (args.scale != 1) jet::ScaleRecipe(args.scale, &recipe);
  recipe.unfragmented = args.unfragmented;
  jet::BuildStats stats;
  s = jet::BuildDatabase(env, PathFromUtf8(args.db), version, recipe, &stats);
  if (!s.ok()) return Fail(Command::kCreate, args.db, s);
  std::printf("%s: %u pages, %llu rows, %llu deleted, %llu long values (%llu orphaned)\n",
              args.db.c_str(), stats.pages, static_cast<unsigned long long>(stats.rows),
              static_cast<unsigned long long>(stats.deleted_rows),
              static_cast<unsigned long long>(stats.long_values),
              static_cast<unsigned long long>(stats.orphaned_long_values));
  return kExitDone;
}

}  // namespace jetdb
