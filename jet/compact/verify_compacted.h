// Verification of a copy this engine wrote: the same rows as the source.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "jet/base/progress.h"
#include "jet/base/status.h"
#include "jet/check/check.h"
#include "jet/repair/plan.h"
#include "jet/compact/row_digest.h"
#include "jet/read/pager.h"

namespace jet {

// The content of a database's tables, as multiset digests: per table its
// live rows, and per index its entries. A row's digest covers its bytes with
// each long value's pointer cleared (the one thing a compaction changes in a
// row) and each long value's content; an entry's covers its key and the
// digest of the row it names (64 bits of it), so an entry naming another row
// than the source's entry did differs too.
//
// Filled as a check reads the database (it is the check's observer: the
// same pass, by the check's own walk over rows in page order, not by the
// order the writer reads them in), or by DigestContent. Memory: the current
// table's row digests, and a few words per table and index.
class ContentDigest final : public CheckObserver {
 public:
  struct Table {
    DigestSum rows;
    std::vector<DigestSum> entries;  // per physical index
  };

  void BeginTable(Pager* pager, const TableDef& def) override;
  void Row(RowPointer pointer, const uint8_t* data, size_t size) override;
  void Entry(size_t index, std::span<const uint8_t> key, RowPointer row) override;

  // Forgets every table (a check that found damage, before a repair's reading).
  void Clear();

  // The table whose definition is at `page`; null when none was read.
  const Table* Find(uint32_t page) const;
  // The first row or entry that could not be digested (a long value that
  // does not read, an entry naming no row seen): the content is unknown.
  const Status& status() const { return status_; }

 private:
  // A row as its entries name it: 64 bits of its digest, in 12 bytes with
  // its pointer (an entry naming another row of the same key still differs
  // but by a collision of 64-bit digests).
  struct RowRecord {
    uint32_t pointer;
    uint32_t digest[2];
  };

  Pager* pager_ = nullptr;
  const TableDef* def_ = nullptr;
  std::vector<const ColumnDef*> long_values_;
  std::vector<std::pair<uint32_t, Table>> tables_;  // by definition page, in reading order
  std::vector<RowRecord> rows_;  // the current table's, by pointer once its entries come
  bool rows_sorted_ = true;
  size_t next_row_ = 0;  // where the next entry's row is looked for first
  RowHasher hasher_;
  std::vector<uint8_t> bytes_;
  std::string value_;
  Status status_;
};

// Digests a source's tables as a compaction copies them: each table's live
// rows by the plain walk (pages in file order, moved rows resolved, foreign
// pages refused) and its index trees; with a `repair` plan, the rows of a
// table it changes are the plan's (ForEachPlannedRow) and a rebuilt index's
// entries are those computed from them. Tables the plan skips are left out.
// `progress`: rows digested out of the rows the definitions count.
Status DigestContent(Pager* pager, const RepairPlan* repair, ContentDigest* out,
                     const ProgressFn& progress = {});

// Compares a copy with its source: the copy's catalog lists the source's
// tables (and a salvage's error table, which holds one row per loss, value
// for value); each table has the source's columns and indexes, the same
// live rows, no more and no fewer, counted in its definition, and each index
// the same entries. kMismatch on a difference or a copy that does not read;
// a failure reading the source keeps its kind.
Status CompareContent(Pager* source, Pager* copy, const ContentDigest& source_content,
                      const ContentDigest& copy_content, const RepairPlan* repair = nullptr);

}  // namespace jet
