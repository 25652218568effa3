// jetdb create DB --format jet4|jet3 --recipe FILE [--scale X] [--unfragmented]
// --unfragmented writes the same live rows densely (no deletes, rewrites or turns).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "jet/build/builder.h"
#include "tools/jetdb/commands.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: jetdb create DB --format jet4|jet3 --recipe FILE [--scale X] [--unfragmented]\n");
  return 2;
}

}  // namespace

int RunCreate(int argc, char** argv) {
  std::string db, format, recipe_path;
  double scale = 1;
  bool unfragmented = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if ((a == "--format" || a == "--recipe" || a == "--scale") && i + 1 < argc) {
      std::string v = argv[++i];
      if (a == "--format") format = v;
      else if (a == "--recipe") recipe_path = v;
      else {
        char* end = nullptr;
        scale = std::strtod(v.c_str(), &end);
        if (end == v.c_str() || *end != '\0' || !(scale >= 0) || scale > 1e6) return Usage();
      }
    } else if (a == "--unfragmented") {
      unfragmented = true;
    } else if (db.empty() && a.rfind("--", 0) != 0) {
      db = a;
    } else {
      return Usage();
    }
  }
  if (db.empty() || recipe_path.empty() || (format != "jet4" && format != "jet3")) return Usage();
  const jet::JetVersion version = format == "jet4" ? jet::JetVersion::kJet4 : jet::JetVersion::kJet3;
  std::ifstream in(recipe_path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "jetdb create: %s: cannot read the recipe\n", recipe_path.c_str());
    return 2;
  }
  std::ostringstream text;
  text << in.rdbuf();
  jet::Recipe recipe;
  jet::Status s = jet::ParseRecipe(text.str(), version, &recipe);
  if (s.ok()) {
    if (scale != 1) jet::ScaleRecipe(scale, &recipe);
    recipe.unfragmented = unfragmented;
    jet::BuildStats stats;
    s = jet::BuildDatabase(jet::DefaultEnv(), db, version, recipe, &stats);
    if (s.ok()) {
      std::printf("%s: %u pages, %llu rows, %llu deleted, %llu long values (%llu orphaned)\n", db.c_str(),
                  stats.pages, static_cast<unsigned long long>(stats.rows),
                  static_cast<unsigned long long>(stats.deleted_rows),
                  static_cast<unsigned long long>(stats.long_values),
                  static_cast<unsigned long long>(stats.orphaned_long_values));
      return 0;
    }
  }
  std::fprintf(stderr, "jetdb create: %s: %s\n", db.c_str(), s.ToString().c_str());
  const auto code = s.code();
  return code == jet::Status::Code::kUnsupported || code == jet::Status::Code::kCorrupt ? 1 : 2;
}
