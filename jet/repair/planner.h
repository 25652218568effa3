// The repair planner: reads every structure of a damaged source as
// evidence and decides, table by table, what the copy takes from where and
// what is lost. Its phases live in the files named after them; every
// decision leaves through Decisions (losses.h).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "jet/base/status.h"
#include "jet/read/catalog.h"
#include "jet/read/live_rows.h"
#include "jet/read/pager.h"
#include "jet/repair/evidence.h"
#include "jet/repair/losses.h"
#include "jet/repair/plan.h"

namespace jet::repair {

// How one index's entries disagree with the rows.
struct IndexDisagreement {
  std::vector<uint32_t> bad;     // rows its entries disagree with
  std::vector<uint32_t> missed;  // live rows it should name and does not
  std::set<uint32_t> leaves, data_pages;
  std::string first;  // the first, as the rebuild names it
};

class IndexWitnesses;

// The rows the copy adds: a new table's catalog rows and permissions, the
// salvage's error table (copy_catalog.cpp).
Status PlanNewTable(Pager* pager, const Catalog& catalog, RepairPlan* plan, const std::string& name,
                    uint32_t page, uint32_t flags);
Status PlanErrorTable(Pager* pager, const Catalog& catalog, RepairPlan* plan);
// A salvage's keys of the kept rows (table_rows.cpp).
Status PlanSalvagedRows(Pager* pager, const TableDef& def, RepairPlan* plan, Decisions* decisions,
                        TableRepair* t);

class RepairPlanner {
 public:
  RepairPlanner(Pager* pager, RepairPlan* plan, RepairMode mode)
      : pager_(pager), plan_(plan), salvage_(mode == RepairMode::kSalvage), decisions_(plan) {
    plan_->salvage = salvage_;
  }

  // The phases, in order (planner.cpp).
  Status Run();

 private:
  Status PlanTables();
  Status FinishTableList();
  Status ReadCatalog();
  Status ReadCatalogOutsideItsMap();
  Status ReadCatalogRows(const std::vector<uint32_t>& pages);
  void ReadGlobalMap();
  uint32_t TableNamedByDefinition(uint32_t page);
  void PairDefinitions();
  std::string TableName(uint32_t page) const;
  uint32_t DefinitionAt(uint32_t tp) const;
  Status ProbeTables();
  void LoseDefinitionsSharingAMap();
  std::vector<IndexProbe> ProbeIndexes(const TableProbe& probe, std::map<uint32_t, uint32_t>* moved,
                                       std::vector<bool>* repointed);
  Status ProbeTable(uint32_t tp, TableProbe* probe);
  Status WeighDefinition(TableProbe* pr);
  std::vector<uint32_t> PagesNamedBy(uint32_t tp) const;
  uint64_t LiveRowsOf(uint32_t tp);
  Status RecoverTables();
  void NoteUnlistedTables();
  std::vector<std::string> NamesHeldBySystemTables();
  Status CutRelationshipsToMissingTables();
  Status PlanTable(const TableProbe& probe);
  IndexDisagreement FindDisagreement(const TableDef& def, size_t i, const IndexProbe& ix,
                                     const RowsFound& found, const IndexWitnesses& witnesses,
                                     const TableRepair& t) const;
  bool RestoreFromEntry(const TableDef& def, const std::vector<IndexProbe>& indexes, uint32_t r,
                        TableRepair* t);
  std::vector<uint32_t> KeysTakenByOthers(const TableDef& def, size_t i,
                                          const std::vector<uint32_t>& bad, const RowsFound& found);
  void LoseContradictedRows(const TableDef& def, const std::vector<IndexProbe>& indexes,
                            const RowsFound& found, const std::set<uint32_t>& lost, TableRepair* t);
  Status PlanPages(const TableProbe& probe, const std::vector<IndexProbe>& indexes,
                   const NamedRows& named, TableRepair* t);
  Status FindDataPages(const TableProbe& probe, const std::vector<IndexProbe>& indexes,
                       const NamedRows& named, TableRepair* t, std::vector<uint32_t>* missing);
  void NoteMapRebuilt(const TableProbe& probe, const std::vector<uint32_t>& missing,
                      TableRepair* t);
  void LoseRowsOffTheTable(uint32_t table_page, const std::vector<IndexProbe>& indexes,
                           TableRepair* t);
  void LoseWrittenOverPages(const TableDef& def, const std::vector<IndexProbe>& indexes,
                            TableRepair* t);
  Status LoseZeroedMapPages(const TableProbe& probe, const NamedRows& named, TableRepair* t);
  Status ForEachRowOn(const TableDef& def, const std::vector<uint32_t>& pages,
                      const std::function<void(const LiveRow&)>& fn);
  Status CountRows(const TableDef& def, const std::vector<uint32_t>& pages, uint64_t* rows);
  Status RecordStaleRows(const TableDef& def, const std::vector<uint32_t>& pages, TableRepair* t);
  Status PlanRows(const TableProbe& probe, const std::vector<IndexProbe>& indexes,
                  const NamedRows& named, TableRepair* t, RowsFound* found);
  void LoseRowsShortOfTheCount(const TableProbe& probe, uint64_t read, TableRepair* t);
  void PlanIndexes(const TableProbe& probe, const std::vector<IndexProbe>& indexes,
                   const RowsFound& found, TableRepair* t);
  void LoseRow(TableRepair* t, uint32_t row, const std::string& why, SalvageLoss::Code code);
  void NoteMovedRows(const TableDef& def, const std::map<uint32_t, uint32_t>& moved,
                     const std::vector<bool>& repointed, TableRepair* t);
  void NoteStoredKeysKept(const TableDef& def, const std::vector<IndexProbe>& indexes,
                          const TableRepair& t);
  void NoteAutonumberRaised(const TableDef& def, const RowsFound& found, const TableRepair& t);
  std::string EntryKeys(const std::vector<IndexProbe>& indexes, uint32_t row) const;

  Pager* pager_;
  RepairPlan* plan_;
  const bool salvage_;
  Decisions decisions_;
  std::vector<uint32_t> table_pages_;
  Catalog catalog_;
  std::vector<uint32_t> owners_;   // per page, the table its header names (data pages)
  std::vector<bool> global_free_;  // per page, free by the global map
  bool global_sound_ = false;
  bool global_read_ = false;  // the global map could be read
  std::vector<TableProbe> probes_;
  bool catalog_damaged_ = false;                // rows of the catalog could not be read
  std::vector<uint32_t> catalog_rows_dropped_;  // entries of tables outside the file
  // Tables whose catalog row the salvage's copy of the catalog leaves out:
  // recovered from their definitions like those whose row is unreadable.
  std::set<uint32_t> unlisted_;
  std::map<uint32_t, uint32_t> definition_at_;  // table page -> its definition, exchanged
};

}  // namespace jet::repair
