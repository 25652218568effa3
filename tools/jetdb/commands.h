// The jetdb commands, each given its parsed arguments (main.cpp declares
// them) and the file interface to work through (the system's; tests hand
// in one that fails), and returning the process exit code (exit_code.h).
#pragma once

#include <filesystem>
#include <string>

namespace jet {
class Env;
}  // namespace jet

namespace jetdb {

// A path from the command line, held as UTF-8 (jetdb.exe converts its
// UTF-16 arguments once, in wmain): the standard conversion of UTF-8 to the
// platform's path, never the ANSI code page.
inline std::filesystem::path PathFromUtf8(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

struct InfoArgs {
  std::string db;
  bool json = false;
};

struct TablesArgs {
  std::string db;
  bool system = false;
};

enum class ExportFormat { kJsonLines, kCsv };

struct ExportArgs {
  std::string db;
  std::string table;
  ExportFormat format = ExportFormat::kJsonLines;
};

struct CheckArgs {
  std::string db;
  bool verbose = false;
  bool keys = false;  // also compare every stored index key with its row's
};

struct CompactArgs {
  std::string src;
  std::string dst;
};

struct SalvageArgs {
  std::string src;
  std::string dst;
};

struct CreateArgs {
  std::string db;
  std::string format;  // jet4 | jet3
  std::string recipe;
  double scale = 1;
  bool unfragmented = false;
};

int RunInfo(const InfoArgs& args, jet::Env* env);
int RunTables(const TablesArgs& args, jet::Env* env);
int RunExport(const ExportArgs& args, jet::Env* env);
int RunCheck(const CheckArgs& args, jet::Env* env);
int RunCompact(const CompactArgs& args, jet::Env* env);
int RunCreate(const CreateArgs& args, jet::Env* env);
int RunSalvage(const SalvageArgs& args, jet::Env* env);

}  // namespace jetdb
