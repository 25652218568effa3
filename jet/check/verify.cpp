#include "jet/check/verify.h"

#include <string>

#include "jet/check/check.h"

namespace jet {

namespace {

Status RunChecker(ReadableFile* file, const char* what, bool output) {
  CheckOptions options;
  options.max_findings = 1;
  CheckReport report;
  Status s = CheckDatabase(file, options, &report);
  if (!s.ok()) {
    if (output) return Status::Mismatch(std::string(what) + " cannot be checked: " + s.message());
    return s;
  }
  if (report.sound()) return Status::Ok();
  std::string first = report.findings.empty() ? "damage found" : report.findings.front().ToString();
  std::string m = std::string(what) + " is damaged (" + std::to_string(report.damage) +
                  " finding" + (report.damage == 1 ? "" : "s") + "; first: " + first + ")";
  return output ? Status::Mismatch(m) : Status::Corrupt(m);
}

}  // namespace

Status CheckSource(ReadableFile* file) { return RunChecker(file, "the source", false); }
Status CheckOutput(ReadableFile* file) { return RunChecker(file, "the compacted copy", true); }

}  // namespace jet
