// The one way a repair's decisions leave the planner.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "jet/repair/plan.h"

namespace jet::repair {

// Every decision goes through here. A loss: a compaction names the first
// and refuses, a salvage keeps each as a row of the copy's error table. A
// structure rebuilt, or a stored key kept, is named in `rebuilt`. A row a
// salvage leaves out at no loss (no longer live) is recorded beside the
// losses, costing nothing.
class Decisions {
 public:
  explicit Decisions(RepairPlan* plan) : plan_(plan) {}
  void Lose(TableRepair* t, const std::string& table, SalvageLoss::Code code, std::string what,
            std::span<const uint8_t> row, uint64_t rows) {
    if (t) {
      t->lossy = true;
      t->rows_at_stake += rows;
    }
    if (!plan_->loss) {
      plan_->loss = RepairLoss{"table " + table + ": " + what, rows};
      first_table_ = t ? t->table_page : 0;
    }
    if (!plan_->salvage) return;
    SalvageLoss loss;
    loss.code = code;
    loss.table = table;
    loss.description = std::move(what);
    loss.row.assign(row.begin(), row.end());
    loss.rows = rows;
    plan_->losses.push_back(std::move(loss));
  }
  void Rebuilt(std::string what) { plan_->rebuilt.push_back(std::move(what)); }
  void Record(const std::string& table, SalvageLoss::Code code, std::string what,
              std::span<const uint8_t> row) {
    if (plan_->salvage)
      plan_->losses.push_back({code, table, std::move(what), {row.begin(), row.end()}, 0});
  }
  // The first loss counts every row its table has at stake.
  void EndTable(const TableRepair& t) {
    if (plan_->loss && first_table_ == t.table_page && t.table_page != 0)
      plan_->loss->rows_at_stake = t.rows_at_stake;
  }

 private:
  RepairPlan* plan_;
  uint32_t first_table_ = 0;
};

}  // namespace jet::repair
