// The one walk over a table's live rows: the data pages its owned-pages map
// marks, in file order, slot by slot; deleted rows and moved rows' new
// places are passed over, and a moved row is followed (through FetchRow) to
// where its bytes live and reported at its original slot, the pointer that
// indexes name it by.
//
// What to do with a page the map marks that is not a data page of the table
// is the caller's rule (ForeignPage); everything else is the same for every
// caller.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "jet/base/status.h"
#include "jet/format/data_page.h"
#include "jet/format/table_def.h"
#include "jet/read/pager.h"

namespace jet {

// A page a table's owned-pages map marks that is not one of the table's
// data pages: another object's page, or no data page at all.
enum class ForeignPage {
  // Passed over: maps keep marking pages a table gave up (reading, export).
  kSkip,
  // The walk fails with kUnsupported before the first row, rather than guess
  // (a compaction and its verification). A long-value page is not refused: a
  // table whose long-value columns have no maps of their own lists its
  // long-value pages in its own map.
  kRefuse,
  // Passed over and handed to the observer's foreign_page (the checker).
  kReport,
};

// One live row. `data` is valid until the walk moves on.
struct LiveRow {
  RowPointer pointer;   // the row's slot: what indexes and moved rows name
  RowPointer physical;  // where its bytes are (another place for a moved row)
  const uint8_t* data = nullptr;
  size_t size = 0;
};

// A page or row the walk cannot read.
struct WalkFault {
  enum class Kind {
    kPageUnreadable,     // a data page of the table does not decode
    kSlotUnreadable,     // a row slot names bytes outside its page
    kTooManyRows,        // a row past the 256 a row number can name
    kMovedPointerShort,  // a moved row's slot is too short for its pointer
    kMovedOffTable,      // a moved row points off the table's data pages
    kMovedToNoNewPlace,  // a moved row points at a row that is not a moved row's new place
  };
  Kind kind;
  RowPointer row;     // the page (row 0 for page faults) or slot concerned
  RowPointer target;  // where a moved row's pointer leads
  Status status;      // what the walk fails with when the fault is not taken
};

// What a walk shows besides its rows, for a caller that reports rather than
// fails (the checker). Every member is optional.
struct WalkObserver {
  // A page the map marks that is not a data page of the table (kReport),
  // with its type byte.
  std::function<void(uint32_t page, uint8_t type)> foreign_page;
  // A data page of the table, as the walk lists them; false leaves it out.
  std::function<bool(uint32_t page)> table_page;
  // Each page walked, decoded, before its rows.
  std::function<void(const DataPage& page)> page;
  // A fault: ok walks on past the page or row, anything else ends the walk
  // with it. Without this member every fault ends the walk with its status.
  std::function<Status(const WalkFault& fault)> fault;
};

class LiveRowWalk {
 public:
  LiveRowWalk(Pager* pager, const TableDef* table, ForeignPage foreign, WalkObserver observer = {})
      : pager_(pager), table_(table), foreign_(foreign), observer_(std::move(observer)) {}

  // Reads the table's owned-pages map and lists its data pages. Called by
  // the first Next() if not before.
  Status Init();
  // Lists the table's data pages among `marked` (ascending), the pages its
  // map marks as read by the caller.
  Status Init(const std::vector<uint32_t>& marked);

  // As Init(), but each page the map marks is told from other objects'
  // pages when the walk reaches it, so that a table larger than the pager's
  // cache is read once rather than twice. A foreign page the rule refuses
  // then ends the walk where it stands; pages() lists every page marked.
  // A table_page observer hears of each data page of the table as the walk
  // reaches it.
  Status InitWalkingOnce();
  // As InitWalkingOnce(), over `marked` (ascending) rather than the map's
  // pages: a run of them, so that callers can walk a table's runs apart.
  Status InitWalkingOnce(std::vector<uint32_t> marked);

  // Moves to the next live row; *has_row is false at the end.
  Status Next(LiveRow* row, bool* has_row);
  // Calls fn with every live row left, in walk order, until fn fails.
  Status ForEach(const std::function<Status(const LiveRow&)>& fn);

  // The table's data pages, in file order.
  const std::vector<uint32_t>& pages() const { return pages_; }

 private:
  Status ReadMarked(std::vector<uint32_t>* marked);
  // Whether page `p` is one of the table's data pages; a foreign page as the rule says.
  Status Classify(uint32_t p, const PageRef& ref, bool* of_table);
  Status Fault(WalkFault::Kind kind, RowPointer row, RowPointer target, Status status);
  Status LoadNextPage();
  // Follows the moved row at `here`; *faulted when the walk passes over it.
  Status FollowMoved(RowPointer here, const RowSlot& slot, LiveRow* row, bool* faulted);

  Pager* pager_;
  const TableDef* table_;
  ForeignPage foreign_;
  WalkObserver observer_;
  bool initialized_ = false;
  bool walking_once_ = false;  // pages_ are the marked pages, told apart as walked
  std::vector<uint32_t> pages_;
  size_t page_index_ = 0;
  PageRef page_;
  DataPage data_page_;
  bool page_loaded_ = false;
  uint16_t next_slot_ = 0;
  PageRef moved_page_;  // holds a moved row's bytes
};

// Calls fn(pointer, row bytes, size) for every live row of a table, in the
// walk's order (pages in file order, slots in order), reading each page once
// (InitWalkingOnce): a foreign page the rule refuses ends it where it stands.
using LiveRowFn = std::function<Status(RowPointer pointer, const uint8_t* row, size_t n)>;
Status ForEachLiveRow(Pager* pager, const TableDef& table, ForeignPage foreign,
                      const LiveRowFn& fn);

}  // namespace jet
