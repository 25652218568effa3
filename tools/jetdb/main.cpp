// jetdb: reads, checks, compacts, salvages and builds Jet 3 / Jet 4 databases.
// The command line is declared here, command by command; each command runs
// in its own file with its arguments parsed.
#include <cstdlib>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "jet/base/env.h"
#include "tools/jetdb/commands.h"
#include "tools/jetdb/exit_code.h"

#ifdef _WIN32
#include <cwchar>

#include "jet/base/text.h"
#endif

namespace jetdb {

namespace {

constexpr char kVersion[] = "jetdb 1.00";

// --scale: a factor from 0 to 1,000,000 (bench sizes).
std::string ScaleError(const std::string& text) {
  char* end = nullptr;
  const double scale = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || *end != '\0' || !(scale >= 0) || scale > 1e6)
    return "expected a number from 0 to 1000000, not \"" + text + "\"";
  return "";
}

// Help and version on stdout, exit 0; a command line jetdb does not take on
// stderr with the usage of the command it names, exit 2.
int EndParse(const CLI::App& app, const CLI::ParseError& e) {
  if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
    app.exit(e, std::cout, std::cerr);
    return kExitDone;
  }
  const std::vector<CLI::App*> chosen = app.get_subcommands();
  std::cerr << "jetdb" << (chosen.empty() ? "" : " " + chosen.front()->get_name()) << ": "
            << e.what() << "\n"
            << app.help();
  return kExitUsage;
}

int Main(int argc, const char* const* argv) {
  CLI::App app("Reads, checks, compacts, salvages and builds Jet 3 / Jet 4 databases.", "jetdb");
  auto formatter = app.get_formatter();
  formatter->label("Usage", "usage");
  formatter->label("Positionals", "Arguments");
  formatter->label("SUBCOMMAND", "COMMAND");
  formatter->label("Subcommands", "Commands");
  formatter->label("REQUIRED", "");
  formatter->label("TEXT", "");
  formatter->column_width(24);
  // The same command line everywhere: on Windows too "/x" is a path, not an option.
  app.allow_windows_style_options(false);
  // An option given twice takes its last value, as it always has.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.set_version_flag("--version", kVersion);
  app.require_subcommand(1);
  app.footer(
      "Exit codes: 0 done; 1 refused, damage found (check), or a copy written with\n"
      "losses (salvage); 2 not a Jet database, an I/O error, a command line jetdb does\n"
      "not take, or a fault of jetdb itself (its message says so).\n"
      "jetdb COMMAND --help describes a command.");

  InfoArgs info;
  CLI::App* info_cmd = app.add_subcommand(
      "info", "format, pages, code page, sort order, encryption, and each table's rows");
  info_cmd->add_option("DB", info.db, "the database")->required();
  info_cmd->add_flag("--json", info.json, "as one JSON object");

  TablesArgs tables;
  CLI::App* tables_cmd = app.add_subcommand("tables", "table names, one per line");
  tables_cmd->add_option("DB", tables.db, "the database")->required();
  tables_cmd->add_flag("--system", tables.system, "the system tables (MSys...) too");

  ExportArgs exports;
  std::string export_format = "jsonl";
  CLI::App* export_cmd = app.add_subcommand("export", "the table's rows as JSON Lines or CSV");
  export_cmd->add_option("DB", exports.db, "the database")->required();
  export_cmd->add_option("TABLE", exports.table, "the table's name")->required();
  export_cmd
      ->add_option("--format", export_format,
                   "jsonl: one JSON object per row (the default);\n"
                   "csv: RFC 4180, a header row, CRLF line ends,\n"
                   "null an empty field, binary base64")
      ->check(CLI::IsMember({"jsonl", "csv"}).description(""))
      ->type_name("jsonl|csv");

  CheckArgs check;
  CLI::App* check_cmd =
      app.add_subcommand("check", "check the database's structure (exit 1: damage found)");
  check_cmd->add_option("DB", check.db, "the database")->required();
  check_cmd->add_flag("--verbose", check.verbose,
                      "slack too (space the database wastes), and a summary");
  check_cmd->add_flag("--keys", check.keys,
                      "compare every index entry's stored key with the key computed from its row "
                      "(exit 1: a difference)");

  CompactArgs compact;
  CLI::App* compact_cmd =
      app.add_subcommand("compact", "write a compacted, verified copy of SRC to DST");
  compact_cmd->add_option("SRC", compact.src, "the database, never written")->required();
  compact_cmd->add_option("DST", compact.dst, "the copy; must not exist")->required();

  SalvageArgs salvage;
  CLI::App* salvage_cmd = app.add_subcommand(
      "salvage",
      "copy every readable row of a damaged SRC to DST, losses in MSysCompactError\n"
      "(exit 0: nothing lost; 1: copy written with losses; 2: no copy)");
  salvage_cmd->add_option("SRC", salvage.src, "the database, never written")->required();
  salvage_cmd->add_option("DST", salvage.dst, "the copy; must not exist")->required();

  CreateArgs create;
  std::string scale = "1";
  CLI::App* create_cmd =
      app.add_subcommand("create", "build a database from a recipe (tests/recipes/README.md)");
  create_cmd->add_option("DB", create.db, "the new database; must not exist")->required();
  create_cmd->add_option("--format", create.format, "the database's format")
      ->required()
      ->check(CLI::IsMember({"jet4", "jet3"}).description(""))
      ->type_name("jet4|jet3");
  create_cmd->add_option("--recipe", create.recipe, "the recipe (JSON)")
      ->required()
      ->type_name("FILE");
  create_cmd->add_option("--scale", scale, "multiplies every table's rows")
      ->check(ScaleError, "")
      ->type_name("X");
  create_cmd->add_flag("--unfragmented", create.unfragmented,
                       "the same live rows written densely (no deletes, rewrites or turns)");

  // What CLI11 would only report as a missing command.
  std::string refusal;
  if (argc < 2) {
    refusal = "a command is required";
  } else if (argv[1][0] == '-') {
    if (!std::as_const(app).get_option_no_throw(argv[1]))
      refusal = "unknown option \"" + std::string(argv[1]) + "\"";
  } else if (std::as_const(app)
                 .get_subcommands([&](const CLI::App* c) { return c->check_name(argv[1]); })
                 .empty()) {
    refusal = "unknown command \"" + std::string(argv[1]) + "\"";
  }
  if (!refusal.empty()) {
    std::cerr << "jetdb: " << refusal << "\n" << app.help();
    return kExitUsage;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return EndParse(app, e);
  }
  if (*info_cmd) return RunInfo(info, jet::DefaultEnv());
  if (*tables_cmd) return RunTables(tables, jet::DefaultEnv());
  if (*export_cmd) {
    exports.format = export_format == "csv" ? ExportFormat::kCsv : ExportFormat::kJsonLines;
    return RunExport(exports, jet::DefaultEnv());
  }
  if (*check_cmd) return RunCheck(check, jet::DefaultEnv());
  if (*compact_cmd) return RunCompact(compact, jet::DefaultEnv());
  if (*salvage_cmd) return RunSalvage(salvage, jet::DefaultEnv());
  create.scale = std::strtod(scale.c_str(), nullptr);  // checked by ScaleError
  return RunCreate(create, jet::DefaultEnv());
}

}  // namespace

}  // namespace jetdb

#ifdef _WIN32
// The arguments as Windows passes them, UTF-16, so that a path in any
// script reaches the file system intact; the commands take UTF-8.
int wmain(int argc, wchar_t** wargv) {
  std::vector<std::string> args(static_cast<size_t>(argc));
  std::vector<const char*> argv;
  for (int i = 0; i < argc; ++i) {
    const std::u16string_view arg(reinterpret_cast<const char16_t*>(wargv[i]),
                                  std::wcslen(wargv[i]));
    if (!jet::Utf16ToUtf8(arg, &args[i]).ok()) {
      std::cerr << "jetdb: argument " << i << " is not valid UTF-16 (an unpaired surrogate)\n";
      return jetdb::kExitUsage;
    }
    argv.push_back(args[i].c_str());
  }
  return jetdb::Main(argc, argv.data());
}
#else
int main(int argc, char** argv) { return jetdb::Main(argc, argv); }
#endif
