// Progress of a long run, counted in pages: the engine calls a callback with
// pages done out of a total, the count rising and ending at the total. The
// unit is the source's pages; a run made of several passes maps each pass
// onto its share of one total.
#pragma once

#include <cstdint>
#include <functional>

namespace jet {

using ProgressFn = std::function<void(uint64_t done, uint64_t total)>;

// Forwards a pass's own count, scaled onto [base, base + span) of `total`,
// to a callback (none: does nothing). Calls only when the count has moved by
// a thousandth of the total, never backwards, so a per-page report costs
// little.
class ProgressReporter {
 public:
  ProgressReporter() = default;
  ProgressReporter(const ProgressFn* fn, uint64_t total)
      : fn_(fn && *fn ? fn : nullptr), total_(total) {}

  bool active() const { return fn_ != nullptr; }
  uint64_t total() const { return total_; }

  // `done` out of `of` units of the pass spanning [base, base + span).
  void Report(uint64_t base, uint64_t span, uint64_t done, uint64_t of) {
    if (!fn_ || total_ == 0) return;
    if (of == 0 || done > of) done = of = 1;
    uint64_t at = base + static_cast<uint64_t>(static_cast<double>(span) *
                                               static_cast<double>(done) / static_cast<double>(of));
    if (at > total_) at = total_;
    if (at <= last_ || (at < total_ && at - last_ < step())) return;
    last_ = at;
    (*fn_)(at, total_);
  }
  // The run is done: the total, once.
  void Finish() {
    if (!fn_ || total_ == 0 || last_ == total_) return;
    last_ = total_;
    (*fn_)(total_, total_);
  }
  // A callback for a nested run whose own counts land on [base, base + span).
  ProgressFn Pass(uint64_t base, uint64_t span) {
    if (!fn_) return nullptr;
    return [this, base, span](uint64_t done, uint64_t of) { Report(base, span, done, of); };
  }

 private:
  uint64_t step() const { return total_ / 1000 ? total_ / 1000 : 1; }

  const ProgressFn* fn_ = nullptr;
  uint64_t total_ = 0;
  uint64_t last_ = 0;
};

}  // namespace jet
