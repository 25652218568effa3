// jetdb check DB [--verbose] [--keys]: each damage finding says whether a
// compaction repairs it without loss ("repairable") or the rows of its table
// it costs ("loss: N rows at stake"), as the repair plan finds them. With
// --keys, every index entry's stored key is compared with the key computed
// from its row: a diagnostic of the key encoder, which changes no judgement.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "jet/check/check.h"
#include "jet/repair/plan.h"
#include "jet/read/database.h"
#include "jet/read/stored_keys.h"
#include "tools/jetdb/commands.h"
#include "tools/jetdb/exit_code.h"
#include "tools/jetdb/output.h"
#include "tools/jetdb/progress.h"

namespace jetdb {

namespace {

// The table a finding's object belongs to: "table T", "table T long
// values", "index T.I"; empty for the database as a whole.
std::string FindingTable(const std::string& object) {
  if (object.rfind("table ", 0) == 0) {
    std::string name = object.substr(6);
    const std::string suffix = " long values";
    if (name.size() > suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      name.resize(name.size() - suffix.size());
    return name;
  }
  if (object.rfind("index ", 0) == 0) return object.substr(6, object.find('.', 6) - 6);
  return {};
}

// The label of a damage finding: what a compaction of the database does
// about it.
std::string RepairLabel(const jet::RepairPlan& plan, const jet::CheckFinding& f) {
  if (f.object == jet::kHeaderPageObject) return "compact refuses it, salvage rebuilds it";
  const std::string table = FindingTable(f.object);
  for (const jet::TableRepair& t : plan.tables)
    if (t.lossy && t.name == table)
      return "loss: " + std::to_string(t.rows_at_stake) + " rows at stake";
  return "repairable";
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string s;
  char b[4];
  for (uint8_t v : bytes) {
    std::snprintf(b, sizeof b, "%02x", v);
    s += b;
  }
  return s;
}

constexpr size_t kMaxKeyDifferencesShown = 1000;

// The comparison of stored and computed keys, onto `b`; false on a
// difference, the status of a failed read in `s`.
bool AppendKeyComparison(jet::Env* env, const std::string& path, std::string* b, jet::Status* s) {
  std::unique_ptr<jet::Database> db;
  *s = jet::Database::Open(env, PathFromUtf8(path), &db);
  if (!s->ok()) return false;
  jet::StoredKeysReport keys;
  *s = jet::CompareStoredKeys(db.get(), kMaxKeyDifferencesShown, &keys);
  if (!s->ok()) return false;
  for (const jet::KeyDifference& d : keys.differences)
    *b += "key differs: index " + d.index + ", row " + std::to_string(d.row.page) + ":" +
          std::to_string(d.row.row) + ": stored " + Hex(d.stored) + ", computed " +
          Hex(d.computed) + "\n";
  if (keys.differ > keys.differences.size())
    *b += "... " + std::to_string(keys.differ - keys.differences.size()) +
          " more key differences not shown\n";
  for (const auto& [reason, count] : keys.unkeyed_reasons)
    *b += "not keyed: " + std::to_string(count) + (count == 1 ? " entry" : " entries") +
          " of index " + reason + "\n";
  for (const std::string& what : keys.unwalked) *b += "keys not compared: " + what + "\n";
  *b += path + ": " + std::to_string(keys.entries) + " index entries, " +
        std::to_string(keys.matched) + " keys match, " + std::to_string(keys.differ) + " differ, " +
        std::to_string(keys.unkeyed) + " not keyed\n";
  return keys.differ == 0;
}

}  // namespace

int RunCheck(const CheckArgs& args, jet::Env* env) {
  jet::CheckOptions options;
  options.keep_slack = args.verbose;
  options.max_findings = args.verbose ? 100000 : 1000;
  jet::CheckReport report;
  TerminalProgress progress;
  options.progress = progress.callback();
  jet::Status s = jet::CheckDatabase(env, PathFromUtf8(args.db), options, &report);
  progress.Finish();
  if (!s.ok()) return Fail(Command::kCheck, args.db, s);
  // Damage found: what a compaction would make of it.
  jet::RepairPlan plan;
  std::string unplanned;
  if (!report.sound()) {
    std::unique_ptr<jet::Database> db;
    s = jet::Database::Open(env, PathFromUtf8(args.db), &db, {.allow_damaged_header = true});
    if (s.ok()) s = jet::PlanRepair(db->pager(), &plan);
    if (s.IsIo()) return Fail(Command::kCheck, args.db, s);
    if (!s.ok()) unplanned = s.message();
  }
  Output out;
  std::string& b = out.buffer();
  for (const jet::CheckFinding& f : report.findings) {
    const bool damage = f.kind == jet::CheckFinding::Kind::kDamage;
    b += damage ? "damage: " : "slack: ";
    b += f.ToString();
    if (damage)
      b +=
          unplanned.empty() ? " [" + RepairLabel(plan, f) + "]" : " [no repair: " + unplanned + "]";
    b += '\n';
    out.MaybeFlush();
  }
  const uint64_t shown = report.findings.size();
  const uint64_t total = report.damage + (args.verbose ? report.slack : 0);
  if (shown < total) b += "... " + std::to_string(total - shown) + " more findings not shown\n";
  if (args.verbose || !report.sound()) {
    b += args.db + ": " + std::to_string(report.pages) + " pages, " +
         std::to_string(report.tables) + " tables, " + std::to_string(report.rows) + " rows, " +
         std::to_string(report.long_values) + " long values, " +
         std::to_string(report.index_entries) + " index entries; " + std::to_string(report.damage) +
         " damage, " + std::to_string(report.slack) + " slack\n";
  }
  bool keys_match = true;
  if (args.keys) {
    keys_match = AppendKeyComparison(env, args.db, &b, &s);
    if (!s.ok()) {
      out.Finish();
      return Fail(Command::kCheck, args.db, s);
    }
  }
  if (!out.Finish()) return kExitFailed;
  return report.sound() && keys_match ? kExitDone : kExitRefused;
}

}  // namespace jetdb
