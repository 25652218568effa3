// Where the checker's findings go: every finding is counted, as many as asked
// are kept, and each names the object it concerns ("table Clienti").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "jet/check/check.h"
#include "jet/format/format.h"

namespace jet {

class Findings {
 public:
  // Object 0 is the database as a whole.
  static constexpr uint32_t kDatabase = 0;

  Findings(const CheckOptions& options, CheckReport* report) : options_(options), report_(report) {}

  // A new object to report about; its number.
  uint32_t NewObject(std::string name) {
    objects_.push_back(std::move(name));
    return static_cast<uint32_t>(objects_.size() - 1);
  }
  const std::string& name(uint32_t object) const { return objects_[object]; }

  void Damage(uint32_t object, uint32_t page, std::string message) {
    Add(CheckFinding::Kind::kDamage, object, page, std::move(message));
  }
  void Slack(uint32_t object, uint32_t page, std::string message) {
    Add(CheckFinding::Kind::kSlack, object, page, std::move(message));
  }

  // The report's counters (tables, rows, ...), kept by the checks.
  CheckReport& report() { return *report_; }

 private:
  void Add(CheckFinding::Kind kind, uint32_t object, uint32_t page, std::string message);

  const CheckOptions& options_;
  CheckReport* report_;
  std::vector<std::string> objects_{"database"};
};

// How the checker names a row in its findings.
inline std::string RowName(RowPointer p) {
  return "row " + std::to_string(p.page) + "/" + std::to_string(p.row);
}

}  // namespace jet
