#include "tools/jetdb/exit_code.h"

#include <cstdio>

namespace jetdb {

namespace {

const char* Name(Command command) {
  switch (command) {
    case Command::kInfo: return "info";
    case Command::kTables: return "tables";
    case Command::kExport: return "export";
    case Command::kCheck: return "check";
    case Command::kCompact: return "compact";
    case Command::kCreate: return "create";
    case Command::kSalvage: return "salvage";
  }
  return "?";
}

// What a compaction's failure means to its user, put before the engine's message.
const char* CompactOutcome(const jet::Status& s) {
  switch (s.code()) {
    case jet::Status::Code::kPasswordProtected: return "refused, password-protected";
    case jet::Status::Code::kInUse: return "refused, in use";
    case jet::Status::Code::kExists: return "refused";
    case jet::Status::Code::kCorrupt: return "refused, damaged";
    case jet::Status::Code::kUnsupported: return "refused, unsupported";
    case jet::Status::Code::kMismatch: return "refused, verification failed";
    case jet::Status::Code::kNotJet: return "not a Jet 3 or Jet 4 database";
    case jet::Status::Code::kNoSpace: return "disk full";
    default: return "I/O error";
  }
}

}  // namespace

int ExitCodeFor(Command command, const jet::Status& s) {
  if (s.ok()) return kExitDone;
  // A fault of jetdb itself says nothing about the database.
  if (s.code() == jet::Status::Code::kInternal) return kExitFailed;
  switch (command) {
    case Command::kInfo:
    case Command::kTables:
    case Command::kExport:
      // A database the command cannot read, whatever the reason.
      return kExitFailed;
    case Command::kCheck:
      // Damage that stops the check (an unreadable catalog) is damage found.
      return s.IsDamage() ? kExitRefused : kExitFailed;
    case Command::kCompact:
      return s.code() == jet::Status::Code::kNotJet || s.IsIo() ? kExitFailed : kExitRefused;
    case Command::kSalvage:
      // Exit 1 means a copy with losses: any failure is no copy at all.
      return kExitFailed;
    case Command::kCreate:
      // A recipe the builder refuses; an existing DB or an I/O error fails.
      return s.code() == jet::Status::Code::kInvalidArgument ||
                     s.code() == jet::Status::Code::kUnsupported ||
                     s.code() == jet::Status::Code::kCorrupt
                 ? kExitRefused
                 : kExitFailed;
  }
  return kExitFailed;
}

int Fail(Command command, const std::string& path, const jet::Status& s) {
  std::string why = s.message();
  if (s.code() == jet::Status::Code::kInternal) {
    why = "a fault of jetdb itself, not of the database (please report it): " + why;
  } else if (command == Command::kCompact || command == Command::kSalvage) {
    why = CompactOutcome(s) + (": " + why);
  } else if (s.code() == jet::Status::Code::kPasswordProtected) {
    why = "refused: the database is password-protected (" + why + ")";
  }
  for (char& c : why)
    if (c == '\n' || c == '\r') c = ' ';  // one line per failure
  std::fprintf(stderr, "jetdb %s: %s: %s\n", Name(command), path.c_str(), why.c_str());
  return ExitCodeFor(command, s);
}

}  // namespace jetdb
