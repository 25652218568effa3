// Error values of the database engine. No exception crosses the library boundary.
#pragma once

#include <string>
#include <utility>

namespace jet {

class Status {
 public:
  enum class Code {
    kOk = 0,
    kNotJet,             // not a Jet 3 / Jet 4 database at all (bad signature, truncated header)
    kIoError,            // the operating system refused a read, write, flush or rename
    kCorrupt,            // a structure that cannot be what the format allows
    kUnsupported,        // a feature this engine does not understand
    kPasswordProtected,  // a database password is set
    kInUse,              // another process holds the database
    kExists,             // the destination of a compaction already exists
    kNoSpace,            // the disk is full
    kMismatch,           // verification found a difference
  };

  Status() = default;
  static Status Ok() { return {}; }
  static Status NotJet(std::string m) { return {Code::kNotJet, std::move(m)}; }
  static Status IoError(std::string m) { return {Code::kIoError, std::move(m)}; }
  static Status Corrupt(std::string m) { return {Code::kCorrupt, std::move(m)}; }
  static Status Unsupported(std::string m) { return {Code::kUnsupported, std::move(m)}; }
  static Status PasswordProtected(std::string m) { return {Code::kPasswordProtected, std::move(m)}; }
  static Status InUse(std::string m) { return {Code::kInUse, std::move(m)}; }
  static Status Exists(std::string m) { return {Code::kExists, std::move(m)}; }
  static Status NoSpace(std::string m) { return {Code::kNoSpace, std::move(m)}; }
  static Status Mismatch(std::string m) { return {Code::kMismatch, std::move(m)}; }

  bool ok() const { return code_ == Code::kOk; }
  Code code() const { return code_; }
  const std::string& message() const { return message_; }
  std::string ToString() const { return ok() ? std::string("ok") : message_; }

 private:
  Status(Code c, std::string m) : code_(c), message_(std::move(m)) {}
  Code code_ = Code::kOk;
  std::string message_;
};

// Returns early from the enclosing function when `expr` is not ok.
#define JET_RETURN_IF_ERROR(expr)              \
  do {                                         \
    ::jet::Status jet_status_ = (expr);        \
    if (!jet_status_.ok()) return jet_status_; \
  } while (0)

}  // namespace jet
