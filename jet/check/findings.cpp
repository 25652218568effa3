#include "jet/check/findings.h"

namespace jet {

std::string CheckFinding::ToString() const {
  std::string s = object;
  if (page != 0) s += ", page " + std::to_string(page);
  s += ": " + message;
  return s;
}

// Slack is always counted, kept only when asked for.
void Findings::Add(CheckFinding::Kind kind, uint32_t object, uint32_t page, std::string message) {
  if (kind == CheckFinding::Kind::kDamage) {
    ++report_->damage;
  } else {
    ++report_->slack;
    if (!options_.keep_slack) return;
  }
  if (report_->findings.size() >= options_.max_findings) return;
  report_->findings.push_back({kind, objects_[object], page, std::move(message)});
}

}  // namespace jet
