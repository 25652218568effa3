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

// Each command's arguments and the subcommand that takes them.
struct Commands {
  InfoArgs info;
  TablesArgs tables;
  ExportArgs exports;
  std::string export_format = "jsonl";
  CheckArgs check;
  CompactArgs compact;
  SalvageArgs salvage;
  CreateArgs create;
  std::string scale = "1";
  CLI::App* info_cmd = nullptr;
  CLI::App* tables_cmd = nullptr;
  CLI::App* export_cmd = nullptr;
  CLI::App* check_cmd = nullptr;
  CLI::App* compact_cmd = nullptr;
  CLI::App* salvage_cmd = nullptr;
  CLI::App* create_cmd = nullptr;
};

// The help's labels, the version, the footer: what every command shares.
void SetUpApp(CLI::App& app) {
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
}

// The commands that read a database.
void AddReadingCommands(CLI::App& app, Commands* c) {
  c->info_cmd = app.add_subcommand(
      "info", "format, pages, code page, sort order, encryption, and each table's rows");
  c->info_cmd->add_option("DB", c->info.db, "the database")->required();
  c->info_cmd->add_flag("--json", c->info.json, "as one JSON object");

  c->tables_cmd = app.add_subcommand("tables", "table names, one per line");
  c->tables_cmd->add_option("DB", c->tables.db, "the database")->required();
  c->tables_cmd->add_flag("--system", c->tables.system, "the system tables (MSys...) too");

  c->export_cmd = app.add_subcommand("export", "the table's rows as JSON Lines or CSV");
  c->export_cmd->add_option("DB", c->exports.db, "the database")->required();
  c->export_cmd->add_option("TABLE", c->exports.table, "the table's name")->required();
  c->export_cmd
      ->add_option("--format", c->export_format,
                   "jsonl: one JSON object per row (the default);\n"
                   "csv: RFC 4180, a header row, CRLF line ends,\n"
                   "null an empty field, binary base64")
      ->check(CLI::IsMember({"jsonl", "csv"}).description(""))
      ->type_name("jsonl|csv");

  c->check_cmd =
      app.add_subcommand("check", "check the database's structure (exit 1: damage found)");
  c->check_cmd->add_option("DB", c->check.db, "the database")->required();
  c->check_cmd->add_flag("--verbose", c->check.verbose,
                         "slack too (space the database wastes), and a summary");
  c->check_cmd->add_flag(
      "--keys", c->check.keys,
      "compare every index entry's stored key with the key computed from its row "
      "(exit 1: a difference)");
}

// The commands that write one.
void AddWritingCommands(CLI::App& app, Commands* c) {
  c->compact_cmd = app.add_subcommand("compact", "write a compacted, verified copy of SRC to DST");
  c->compact_cmd->add_option("SRC", c->compact.src, "the database, never written")->required();
  c->compact_cmd->add_option("DST", c->compact.dst, "the copy; must not exist")->required();

  c->salvage_cmd = app.add_subcommand(
      "salvage",
      "copy every readable row of a damaged SRC to DST, losses in MSysCompactError\n"
      "(exit 0: nothing lost; 1: copy written with losses; 2: no copy)");
  c->salvage_cmd->add_option("SRC", c->salvage.src, "the database, never written")->required();
  c->salvage_cmd->add_option("DST", c->salvage.dst, "the copy; must not exist")->required();

  c->create_cmd =
      app.add_subcommand("create", "build a database from a recipe (tests/recipes/README.md)");
  c->create_cmd->add_option("DB", c->create.db, "the new database; must not exist")->required();
  c->create_cmd->add_option("--format", c->create.format, "the database's format")
      ->required()
      ->check(CLI::IsMember({"jet4", "jet3"}).description(""))
      ->type_name("jet4|jet3");
  c->create_cmd->add_option("--recipe", c->create.recipe, "the recipe (JSON)")
      ->required()
      ->type_name("FILE");
  c->create_cmd->add_option("--scale", c->scale, "multiplies every table's rows")
      ->check(ScaleError, "")
      ->type_name("X");
  c->create_cmd->add_flag("--unfragmented", c->create.unfragmented,
                          "the same live rows written densely (no deletes, rewrites or turns)");
}

// What CLI11 would only report as a missing command, or "".
std::string Refusal(const CLI::App& app, int argc, const char* const* argv) {
  std::string refusal;
  if (argc < 2) {
    refusal = "a command is required";
  } else if (argv[1][0] == '-') {
    if (!app.get_option_no_throw(argv[1]))
      refusal = "unknown option \"" + std::string(argv[1]) + "\"";
  } else if (app.get_subcommands([&](const CLI::App* c) { return c->check_name(argv[1]); })
                 .empty()) {
    refusal = "unknown command \"" + std::string(argv[1]) + "\"";
  }
  return refusal;
}

int RunCommand(Commands& c) {
  if (*c.info_cmd) return RunInfo(c.info, jet::DefaultEnv());
  if (*c.tables_cmd) return RunTables(c.tables, jet::DefaultEnv());
  if (*c.export_cmd) {
    c.exports.format = c.export_format == "csv" ? ExportFormat::kCsv : ExportFormat::kJsonLines;
    return RunExport(c.exports, jet::DefaultEnv());
  }
  if (*c.check_cmd) return RunCheck(c.check, jet::DefaultEnv());
  if (*c.compact_cmd) return RunCompact(c.compact, jet::DefaultEnv());
  if (*c.salvage_cmd) return RunSalvage(c.salvage, jet::DefaultEnv());
  c.create.scale = std::strtod(c.scale.c_str(), nullptr);  // checked by ScaleError
  return RunCreate(c.create, jet::DefaultEnv());
}

int Main(int argc, const char* const* argv) {
  CLI::App app("Reads, checks, compacts, salvages and builds Jet 3 / Jet 4 databases.", "jetdb");
  SetUpApp(app);
  Commands commands;
  AddReadingCommands(app, &commands);
  AddWritingCommands(app, &commands);
  if (const std::string refusal = Refusal(app, argc, argv); !refusal.empty()) {
    std::cerr << "jetdb: " << refusal << "\n" << app.help();
    return kExitUsage;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return EndParse(app, e);
  }
  return RunCommand(commands);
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
