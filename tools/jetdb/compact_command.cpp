// jetdb compact SRC DST: exit 0 compacted; 1 refused (damaged, unsupported,
// password-protected or in-use source, DST exists, verification failed);
// 2 not a Jet 3 / Jet 4 database, or an I/O error.
#include <cstdio>
#include <cstring>
#include <string>

#include "jet/compact/compact.h"
#include "tools/jetdb/commands.h"

namespace {

int ExitCodeFor(const jet::Status& s) {
  switch (s.code()) {
    case jet::Status::Code::kOk:
      return 0;
    case jet::Status::Code::kNotJet:
    case jet::Status::Code::kIoError:
    case jet::Status::Code::kNoSpace:
      return 2;
    default:
      return 1;
  }
}

const char* Reason(const jet::Status& s) {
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

int RunCompact(int argc, char** argv) {
  const char* src = nullptr;
  const char* dst = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '-' && argv[i][1] != '\0') {
      std::fprintf(stderr, "jetdb compact: unexpected option \"%s\"\n", argv[i]);
      return 2;
    }
    if (!src) {
      src = argv[i];
    } else if (!dst) {
      dst = argv[i];
    } else {
      std::fprintf(stderr, "jetdb compact: unexpected argument \"%s\"\n", argv[i]);
      return 2;
    }
  }
  if (!src || !dst) {
    std::fprintf(stderr, "usage: jetdb compact SRC DST\n");
    return 2;
  }
  jet::CompactStats stats;
  jet::Status s = jet::CompactDatabase(jet::DefaultEnv(), src, dst, &stats);
  if (!s.ok()) {
    std::string line = s.message();
    for (char& c : line)
      if (c == '\n' || c == '\r') c = ' ';
    std::fprintf(stderr, "jetdb compact: %s: %s: %s\n", src, Reason(s), line.c_str());
    return ExitCodeFor(s);
  }
  return 0;
}
