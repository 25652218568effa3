// Error values of the database engine. No exception crosses the library boundary.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace jet {

// A result that must be looked at: dropping one hides a failure.
class [[nodiscard]] Status {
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
    kInternal,           // an invariant of this engine broke: a fault of ours, never damage
    kInvalidArgument,    // the caller asked for what cannot be (a bad recipe): never damage
  };

  Status() = default;
  static Status Ok() { return {}; }
  static Status NotJet(std::string m) { return {Code::kNotJet, std::move(m)}; }
  static Status IoError(std::string m) { return {Code::kIoError, std::move(m)}; }
  static Status Corrupt(std::string m) { return {Code::kCorrupt, std::move(m)}; }
  static Status Unsupported(std::string m) { return {Code::kUnsupported, std::move(m)}; }
  static Status PasswordProtected(std::string m) {
    return {Code::kPasswordProtected, std::move(m)};
  }
  static Status InUse(std::string m) { return {Code::kInUse, std::move(m)}; }
  static Status Exists(std::string m) { return {Code::kExists, std::move(m)}; }
  static Status NoSpace(std::string m) { return {Code::kNoSpace, std::move(m)}; }
  static Status Mismatch(std::string m) { return {Code::kMismatch, std::move(m)}; }
  static Status Internal(std::string m) { return {Code::kInternal, std::move(m)}; }
  static Status InvalidArgument(std::string m) { return {Code::kInvalidArgument, std::move(m)}; }

  bool ok() const { return code_ == Code::kOk; }
  Code code() const { return code_; }
  const std::string& message() const { return message_; }
  std::string ToString() const { return ok() ? std::string("ok") : message_; }

  // The same failure with `prefix` in front of its message ("prefix: message"):
  // the code is kept, so a layer that adds where it happened never changes what happened.
  Status WithContext(std::string_view prefix) const {
    if (ok()) return *this;
    std::string m(prefix);
    m += ": ";
    m += message_;
    return {code_, std::move(m)};
  }

  // The stored bytes are wrong (as opposed to the system failing to deliver
  // them, or a fault of ours).
  bool IsDamage() const { return code_ == Code::kCorrupt; }
  // The operating system or the disk failed: the bytes could not be moved at all.
  bool IsIo() const { return code_ == Code::kIoError || code_ == Code::kNoSpace; }

 private:
  Status(Code c, std::string m) : code_(c), message_(std::move(m)) {}
  Code code_ = Code::kOk;
  std::string message_;
};

// The name of a code, for tests and logs ("io error", "corrupt", ...).
inline const char* CodeName(Status::Code c) {
  switch (c) {
    case Status::Code::kOk: return "ok";
    case Status::Code::kNotJet: return "not jet";
    case Status::Code::kIoError: return "io error";
    case Status::Code::kCorrupt: return "corrupt";
    case Status::Code::kUnsupported: return "unsupported";
    case Status::Code::kPasswordProtected: return "password protected";
    case Status::Code::kInUse: return "in use";
    case Status::Code::kExists: return "exists";
    case Status::Code::kNoSpace: return "no space";
    case Status::Code::kMismatch: return "mismatch";
    case Status::Code::kInternal: return "internal";
    case Status::Code::kInvalidArgument: return "invalid argument";
  }
  return "?";
}

// Returns early from the enclosing function when `expr` is not ok.
#define JET_RETURN_IF_ERROR(expr)              \
  do {                                         \
    ::jet::Status jet_status_ = (expr);        \
    if (!jet_status_.ok()) return jet_status_; \
  } while (0)

// Likewise, with `prefix` (anything convertible to std::string_view) put in
// front of the message; the code is kept.
#define JET_RETURN_IF_ERROR_CTX(expr, prefix)                      \
  do {                                                             \
    ::jet::Status jet_status_ = (expr);                            \
    if (!jet_status_.ok()) return jet_status_.WithContext(prefix); \
  } while (0)

}  // namespace jet
