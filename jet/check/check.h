// The structural checker: reads a whole database trusting nothing and
// reports what does not hold together. Damage is what a healthy file never
// shows; slack is what the platform leaves in healthy files (stale usage-map
// bits, lagging free-space maps, pages no object reaches) and is reported
// only on request.
//
// Memory is bounded by the file's page count: an owner per page and bitmaps
// over pages and row pointers, never per-row maps.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "jet/base/env.h"
#include "jet/base/progress.h"
#include "jet/base/status.h"
#include "jet/format/table_def.h"
#include "jet/read/pager.h"

namespace jet {

// Sees what a check reads, so that a caller can digest a database's content
// in the same pass: for each table the check can read, its definition, then
// each live row it reads whole, then each entry of its indexes that names a
// live row. What the check finds damaged may be left out: a caller relies on
// what it saw only when the check found no damage.
class CheckObserver {
 public:
  virtual ~CheckObserver() = default;
  // `pager` reads the database being checked (long values, for one).
  virtual void BeginTable(Pager* pager, const TableDef& def) = 0;
  virtual void Row(RowPointer pointer, const uint8_t* data, size_t size) = 0;
  virtual void Entry(size_t index, std::span<const uint8_t> key, RowPointer row) = 0;
};

// The object the findings of a damaged header page name.
inline constexpr char kHeaderPageObject[] = "header page";

struct CheckFinding {
  enum class Kind : uint8_t { kDamage, kSlack };
  Kind kind = Kind::kDamage;
  std::string object;  // "table Clienti", "index Clienti.PrimaryKey", "database"
  uint32_t page = 0;   // the page concerned (0: none in particular)
  std::string message;

  std::string ToString() const;
};

struct CheckOptions {
  bool keep_slack = false;            // keep slack findings in the report (they are always counted)
  size_t max_findings = 1000;         // findings kept; the rest are only counted
  ProgressFn progress;                // pages checked out of the file's pages (may be empty)
  size_t cache_pages = 512;           // pages the checker's reader keeps in memory
  CheckObserver* observer = nullptr;  // sees the rows and entries read (may be null)
};

struct CheckReport {
  std::vector<CheckFinding> findings;
  uint64_t damage = 0;
  uint64_t slack = 0;
  uint32_t pages = 0;
  uint32_t tables = 0;
  uint64_t rows = 0;
  uint64_t long_values = 0;
  uint64_t index_entries = 0;

  bool sound() const { return damage == 0; }
};

// Checks the database in `file`. A non-ok status means the file could not be
// checked at all (not Jet 3 / Jet 4, password-protected, catalog unreadable,
// I/O error); everything else, a damaged header page too, is a finding in
// `report`.
Status CheckDatabase(ReadableFile* file, const CheckOptions& options, CheckReport* report);

// Opens `path` read-only through `env` and checks it.
Status CheckDatabase(Env* env, const std::filesystem::path& path, const CheckOptions& options,
                     CheckReport* report);

// The checker run over a compaction's source and over its output, damage
// named by its first finding: in the source it is a refusal (kCorrupt), in
// the output a failed compaction (kMismatch, also when the output cannot be
// checked at all).
// `cache_pages`, `progress` and `observer` as in CheckOptions.
Status CheckCompactionSource(ReadableFile* file, size_t cache_pages,
                             const ProgressFn& progress = {}, CheckObserver* observer = nullptr);
Status CheckCompactionOutput(ReadableFile* file, size_t cache_pages,
                             const ProgressFn& progress = {});

}  // namespace jet
