#include "jet/compact/compact_writer.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>

#include "jet/base/coding.h"
#include "jet/compact/error_table.h"
#include "jet/repair/row_order.h"
#include "jet/format/data_page.h"
#include "jet/format/index_page.h"
#include "jet/format/long_value.h"
#include "jet/format/row.h"
#include "jet/format/usage_map.h"
#include "jet/read/catalog.h"
#include "jet/read/long_value_chain.h"
#include "jet/read/row_check.h"
#include "jet/read/row_fetch.h"
#include "jet/read/table_def_reader.h"
#include "jet/read/usage_map_reader.h"
#include "jet/write/index_sort.h"
#include "jet/write/index_tree_builder.h"
#include "jet/write/long_value_writer.h"
#include "jet/write/page_allocator.h"
#include "jet/write/page_sink.h"
#include "jet/write/page_stream.h"
#include "jet/write/table_layout.h"
#include "jet/write/usage_map_writer.h"

namespace jet {

namespace {

// Rows a table's lists are made room for ahead at most, whatever its
// definition says.
constexpr size_t kRowsReserved = size_t{1} << 21;

// A source row no page can hold (or an empty one) is damage, refused before
// the copy is asked to place it.
Status CheckRowSize(const Format& f, size_t n) {
  if (n == 0 || n > MaxRowSize(f))
    return Status::Corrupt("row of " + std::to_string(n) + " bytes cannot be placed");
  return Status::Ok();
}

// A table's usage-map rows from `first` on: one pair per column its
// definition lists long-value maps for.
TableMapRows MapRowsOf(const TableDef& def, size_t first) {
  size_t listed = 0;
  for (const ColumnDef& c : def.columns) listed += c.has_long_value_maps ? 1 : 0;
  return {first, def.physical_indexes.size(), listed};
}

// Where each row of a table went: an index's entries are given their rows'
// new pointers all at once, in the order of the old ones, so that the rows
// are looked up in one pass rather than searched for entry by entry.
class RowsMoved {
 public:
  // (old pointer, new pointer), sorted by old pointer, each old one once.
  explicit RowsMoved(std::vector<std::pair<uint32_t, uint32_t>> moved) : moved_(std::move(moved)) {}

  // Points every entry at its row's new place; kCorrupt naming the first
  // entry (in the order added) whose row was not copied.
  Status Renumber(IndexEntrySort* entries, const std::string& index_name) const {
    std::vector<std::pair<uint32_t, uint32_t>> order(entries->size());  // (old pointer, entry)
    for (size_t k = 0; k < order.size(); ++k)
      order[k] = {entries->row(k).ToU32(), static_cast<uint32_t>(k)};
    std::sort(order.begin(), order.end());
    size_t missing = order.size();
    size_t j = 0;
    for (const auto& [old, k] : order) {
      while (j < moved_.size() && moved_[j].first < old) ++j;
      if (j == moved_.size() || moved_[j].first != old) missing = std::min<size_t>(missing, k);
      else entries->SetRow(k, RowPointer::FromU32(moved_[j].second));
    }
    if (missing == order.size()) return Status::Ok();
    return Status::Corrupt(index_name + ": entry points to " + DescribeRow(entries->row(missing)) +
                           ", which is not a live row of the table");
  }

 private:
  std::vector<std::pair<uint32_t, uint32_t>> moved_;
};

// What the copy of one table needs: its new definition pages, where its
// usage-map rows start, and what its definition will point to.
struct TablePlan {
  uint32_t page = 0;
  TableDef def;
  std::vector<uint32_t> def_pages;  // new chain
  TableMapRows map_rows;
  uint64_t rows = 0;
  std::vector<uint32_t> index_roots;
  int64_t largest_autonumber = 0;  // repairs only: the largest value an autonumber column holds
  bool error_table = false;        // a salvage's error table: rows from its losses
};

// Writes the dense copy of a database: every table's live rows in write
// order on fresh pages, their long values after them, indexes rebuilt from
// the source's entries, then usage maps and definitions. Definitions keep
// their first page, so every reference to a table stays valid.
class CompactionWriter {
 public:
  CompactionWriter(Pager* source, WritableFile* out, CompactStats* stats, const RepairPlan* repair,
                   const ProgressFn& progress)
      : src_(source),
        f_(source->format()),
        sink_(out, source->format(), source->header().database_key),
        maps_(f_),
        stats_(stats),
        repair_(repair),
        progress_(progress) {}

  Status Run();

 private:
  Status Plan();
  struct TableStreams;
  TableStreams OpenStreams(const TablePlan& t);
  Status CopyRows(TablePlan& t);
  Status WriteErrorRows(const TablePlan& t, TableStreams& streams, uint64_t* rows);
  Status CopyRow(TablePlan& t, TableStreams& streams, RowPointer old, std::span<const uint8_t> row,
                 RowPointer* at);
  Status SetTableMaps(const TablePlan& t, TableStreams& streams);
  Status ForEachRowToCopy(const TableDef& def, const LiveRowFn& fn);
  using LongValueFetch = std::function<Status(RowPointer p, RowLocation* loc)>;
  Status CopyLongValue(TablePlan& t, PageStream& stream, uint8_t* ref);
  Status CopyLongValueChain(const LongValueRef& source, const LongValueFetch& fetch,
                            PageStream& stream, RowPointer* at);
  Status BuildIndexes(TablePlan& t, const RowsMoved& moved);
  Status WriteDefinition(TablePlan& t);
  Status NoteAutonumber(TablePlan& t, const std::vector<uint8_t>& row);
  Status WriteHeaderPage();
  Status WriteGlobalPage(uint32_t page_count, const std::vector<uint32_t>& holes);
  PageStream NewStream(uint32_t owner) { return PageStream(f_, alloc_.get(), &sink_, owner); }

  Pager* src_;
  const Format& f_;
  PageSink sink_;
  UsageMapWriter maps_;
  CompactStats* stats_;
  const RepairPlan* repair_;  // null: a sound source, copied as it reads
  const ProgressFn& progress_;
  uint64_t rows_expected_ = 0;  // the definitions' row counts
  uint64_t rows_copied_ = 0;
  std::unique_ptr<PageAllocator> alloc_;
  std::vector<TablePlan> tables_;
  std::vector<uint8_t> row_buffer_;  // the row being copied
};

Status CompactionWriter::Plan() {
  std::vector<uint32_t> table_pages;
  if (repair_) table_pages = repair_->table_pages;
  else JET_RETURN_IF_ERROR(ListTablePages(src_, &table_pages));
  std::vector<bool> reserved(src_->page_count(), false);
  reserved[0] = reserved[kGlobalUsageMapPage] = true;
  size_t map_rows = 0;
  for (uint32_t p : table_pages) {
    TablePlan t;
    t.page = p;
    JET_RETURN_IF_ERROR(ReadPlannedTableDef(src_, p, repair_ ? repair_->Find(p) : nullptr, &t.def));
    for (const ColumnDef& c : t.def.columns) {
      if (c.raw_type < 0x01 || c.raw_type > 0x11 || c.raw_type == 0x0d || c.raw_type == 0x0e)
        return Status::Unsupported("table at " + DescribePage(p) + ": column " + c.name +
                                   " has unknown type " + std::to_string(c.raw_type));
    }
    if (reserved[p]) return Status::Corrupt(DescribePage(p) + " is named by two objects");
    reserved[p] = true;
    t.map_rows = MapRowsOf(t.def, map_rows);
    rows_expected_ += t.def.row_count;
    map_rows = t.map_rows.end();
    tables_.push_back(std::move(t));
  }
  if (repair_ && repair_->error_table_page != 0) {
    TablePlan t;
    t.page = repair_->error_table_page;
    t.error_table = true;
    JET_RETURN_IF_ERROR(ErrorTableDef(f_, t.page, &t.def));
    if (reserved.size() <= t.page) reserved.resize(t.page + 1, false);
    if (reserved[t.page])
      return Status::Internal(DescribePage(t.page) + " is named by two objects");
    reserved[t.page] = true;
    t.map_rows = MapRowsOf(t.def, map_rows);
    map_rows = t.map_rows.end();
    tables_.push_back(std::move(t));
  }
  alloc_ = std::make_unique<PageAllocator>(0, std::move(reserved));
  maps_.Reserve(map_rows, *alloc_);
  for (TablePlan& t : tables_) {
    t.def_pages.push_back(t.page);
    for (size_t i = 1; i < t.def.pages.size(); ++i) t.def_pages.push_back(alloc_->Next());
  }
  return Status::Ok();
}

// Copies one long value the 12-byte reference `ref` names and points the
// reference (in the row being written) at the copy. A value on one page
// stays on one page; a chain is rewritten as a chain.
Status CompactionWriter::CopyLongValue(TablePlan& t, PageStream& s, uint8_t* ref) {
  LongValueRef source;
  JET_RETURN_IF_ERROR(LongValueRef::Decode(ref, kLongValueRefSize, &source));
  const uint32_t length = source.length();
  const uint32_t kind = source.raw_length & ~kLongValueLengthMask;  // both bits: no kind
  if (kind == kLongValueInline) return Status::Ok();
  auto fetch = [&](RowPointer p, RowLocation* loc) -> Status {
    JET_RETURN_IF_ERROR(FetchRow(src_, p, loc));
    if (GetU32(loc->page->data() + f_.data_owner) != kLongValueOwner ||
        loc->physical.page != p.page)
      return Status::Corrupt("long value of table at " + DescribePage(t.page) + ": " +
                             DescribeRow(p) + " is not a long-value row");
    return Status::Ok();
  };
  if (stats_) ++stats_->long_values;
  RowPointer at;
  if (kind == kLongValueSinglePage) {
    RowLocation loc;
    JET_RETURN_IF_ERROR(fetch(source.pointer, &loc));
    if (loc.size() < length)
      return Status::Corrupt("long value at " + DescribeRow(source.pointer) +
                             " is shorter than declared");
    JET_RETURN_IF_ERROR(CheckRowSize(f_, length));
    JET_RETURN_IF_ERROR(s.Place({loc.data(), length}, &at));
  } else {
    if (kind != 0) return Status::Corrupt("long value reference with unknown kind");
    if (length == 0) return Status::Ok();
    JET_RETURN_IF_ERROR(CopyLongValueChain(source, fetch, s, &at));
  }
  LongValueRef copy = source;
  copy.pointer = at;
  copy.EncodeTo(ref);
  return Status::Ok();
}

// A chain: first the pieces of the source chain (row and bytes to take),
// then the copy, which reads them again as it fills its rows.
Status CompactionWriter::CopyLongValueChain(const LongValueRef& source, const LongValueFetch& fetch,
                                            PageStream& s, RowPointer* at) {
  std::vector<std::pair<RowPointer, size_t>> pieces;
  auto fetch_row = [&](RowPointer p, std::span<const uint8_t>* row) -> Status {
    RowLocation loc;
    JET_RETURN_IF_ERROR(fetch(p, &loc));
    *row = {loc.data(), loc.size()};
    return Status::Ok();
  };
  auto ends_early = [&] {
    return Status::Corrupt("long value chain at " + DescribeRow(source.pointer) + " ends early");
  };
  if (source.pointer.page == 0) return ends_early();  // before its first row
  LongValueChain chain(source, src_->page_count(), fetch_row);
  for (;;) {
    LongValuePiece piece;
    bool done = false;
    JET_RETURN_IF_ERROR(chain.Next(&piece, &done));
    if (done) break;
    if (!piece.bytes.empty()) pieces.push_back({piece.row, piece.bytes.size()});
  }
  size_t piece = 0, piece_off = 0;
  auto source_bytes = [&](uint8_t* dst, size_t n) -> Status {
    size_t filled = 0;
    while (filled < n) {
      if (piece >= pieces.size()) return Status::Internal("long value overrun");
      RowLocation loc;
      JET_RETURN_IF_ERROR(fetch(pieces[piece].first, &loc));
      size_t k = std::min(pieces[piece].second - piece_off, n - filled);
      std::memcpy(dst + filled, loc.data() + kLongValueLinkSize + piece_off, k);
      filled += k;
      piece_off += k;
      if (piece_off == pieces[piece].second) {
        ++piece;
        piece_off = 0;
      }
    }
    return Status::Ok();
  };
  return WriteLongValueChain(s, source.length(), source_bytes, at);
}

// The table's rows as the copy holds them. Without a plan the source is
// sound by its check, which runs beside the writing: that check proves the
// primary key names every live row, and the copy is compared with the rows
// it read, so the pages are not walked again for rows outside the key.
Status CompactionWriter::ForEachRowToCopy(const TableDef& def, const LiveRowFn& fn) {
  if (!repair_) return ForEachRowInWriteOrder(src_, def, fn, UnkeyedRows::kNone);
  return ForEachPlannedRow(src_, def, repair_->Find(def.page), fn);
}

// Where one table's rows and long values are written. Long values go to
// the pages of their column when the definition lists maps for it, else to
// the table's own pages.
struct CompactionWriter::TableStreams {
  PageStream data;
  std::map<uint16_t, std::unique_ptr<PageStream>> long_values;  // per column with maps
  std::unique_ptr<PageStream> table_long_values;
  std::vector<const ColumnDef*> long_value_columns;

  PageStream& For(const ColumnDef& c) {
    return c.has_long_value_maps ? *long_values[c.number] : *table_long_values;
  }
  Status Close() {
    JET_RETURN_IF_ERROR(data.Close());
    for (auto& [column, s] : long_values) JET_RETURN_IF_ERROR(s->Close());
    if (table_long_values) JET_RETURN_IF_ERROR(table_long_values->Close());
    return Status::Ok();
  }
};

CompactionWriter::TableStreams CompactionWriter::OpenStreams(const TablePlan& t) {
  TableStreams streams{NewStream(t.page), {}, {}, {}};
  for (const ColumnDef& c : t.def.columns) {
    if (!c.is_long_value()) continue;
    streams.long_value_columns.push_back(&c);
    if (c.has_long_value_maps) {
      streams.long_values[c.number] = std::make_unique<PageStream>(NewStream(kLongValueOwner));
    } else if (!streams.table_long_values) {
      streams.table_long_values = std::make_unique<PageStream>(NewStream(kLongValueOwner));
    }
  }
  return streams;
}

Status CompactionWriter::CopyRows(TablePlan& t) {
  TableStreams streams = OpenStreams(t);
  std::vector<std::pair<uint32_t, uint32_t>> moved;  // old pointer -> new
  // The definition's count: the list does not grow by copying (room not
  // filled takes no memory).
  moved.reserve(std::min<size_t>(t.def.row_count, kRowsReserved));
  uint64_t rows = 0;
  if (t.error_table) {
    JET_RETURN_IF_ERROR(WriteErrorRows(t, streams, &rows));
  } else {
    JET_RETURN_IF_ERROR(ForEachRowToCopy(t.def, [&](RowPointer old, const uint8_t* row, size_t n) {
      RowPointer at;
      JET_RETURN_IF_ERROR(CopyRow(t, streams, old, {row, n}, &at));
      moved.push_back({old.ToU32(), at.ToU32()});
      ++rows;
      if (progress_) progress_(++rows_copied_, rows_expected_);
      return Status::Ok();
    }));
  }
  // Looked up by old pointer when the indexes are rebuilt.
  std::sort(moved.begin(), moved.end());
  for (size_t i = 1; i < moved.size(); ++i)
    if (moved[i - 1].first == moved[i].first) return Status::Internal("a row written twice");
  JET_RETURN_IF_ERROR(streams.Close());
  t.rows = rows;
  if (stats_) stats_->rows += rows;
  JET_RETURN_IF_ERROR(SetTableMaps(t, streams));
  return BuildIndexes(t, RowsMoved(std::move(moved)));
}

// A salvage's error table: one row per loss.
Status CompactionWriter::WriteErrorRows(const TablePlan& t, TableStreams& streams, uint64_t* rows) {
  std::vector<uint8_t> row;
  for (const SalvageLoss& loss : repair_->losses) {
    JET_RETURN_IF_ERROR(EncodeErrorRow(f_, src_->header().code_page, t.def, loss,
                                       streams.long_values, stats_, &row));
    JET_RETURN_IF_ERROR(CheckRowSize(f_, row.size()));
    RowPointer at;
    JET_RETURN_IF_ERROR(streams.data.Place(row, &at));
    ++*rows;
  }
  return Status::Ok();
}

// One source row into the copy, its long values copied and their
// references pointed at the copies.
Status CompactionWriter::CopyRow(TablePlan& t, TableStreams& streams, RowPointer old,
                                 std::span<const uint8_t> row, RowPointer* at) {
  std::vector<uint8_t>& copy = row_buffer_;
  copy.assign(row.begin(), row.end());
  if (!streams.long_value_columns.empty()) {
    RowView view;
    JET_RETURN_IF_ERROR(view.Decode(f_, t.def, copy.data(), copy.size()));
    for (const ColumnDef* c : streams.long_value_columns) {
      Field field;
      JET_RETURN_IF_ERROR(view.GetField(*c, &field));
      if (field.is_null || field.size == 0) continue;
      if (field.size < kLongValueRefSize)
        return Status::Corrupt(DescribeRow(old) + ": long-value field " + c->name + " too short");
      uint8_t* ref = copy.data() + (field.data - copy.data());
      JET_RETURN_IF_ERROR(CopyLongValue(t, streams.For(*c), ref));
    }
  }
  if (repair_) JET_RETURN_IF_ERROR(NoteAutonumber(t, copy));
  JET_RETURN_IF_ERROR(CheckRowSize(f_, copy.size()));
  return streams.data.Place(copy, at);
}

// The table's usage-map rows: owned, free, one per index (set as the
// indexes are built), then each listed long-value column's pair.
Status CompactionWriter::SetTableMaps(const TablePlan& t, TableStreams& streams) {
  const TableDef& def = t.def;
  std::vector<uint32_t> owned = streams.data.pages();
  if (streams.table_long_values)
    owned.insert(owned.end(), streams.table_long_values->pages().begin(),
                 streams.table_long_values->pages().end());
  std::sort(owned.begin(), owned.end());
  maps_.Set(t.map_rows.owned(), std::move(owned));
  maps_.Set(t.map_rows.free(), streams.data.free_pages());
  size_t k = t.map_rows.long_value(0);
  const uint8_t* list = def.bytes.data() + def.layout.long_value_maps_offset;
  for (size_t i = 0; i < def.columns.size(); ++i) {
    // The list's order: entries of (column number, owned map, free map).
    if (def.layout.long_value_maps_offset + kLongValueMapEntrySize * (i + 1) + 2 > def.bytes.size())
      break;
    uint16_t col = GetU16(list + kLongValueMapEntrySize * i);
    if (col == kUnusedColumn) break;
    auto it = streams.long_values.find(col);
    if (it == streams.long_values.end())
      return Status::Unsupported("table at " + DescribePage(t.page) +
                                 ": long-value map list names column " + std::to_string(col));
    maps_.Set(k++, it->second->pages());
    maps_.Set(k++, it->second->free_pages());
  }
  if (k != t.map_rows.end())
    return Status::Unsupported("table at " + DescribePage(t.page) +
                               ": long-value map list does not match its columns");
  return Status::Ok();
}

Status CompactionWriter::BuildIndexes(TablePlan& t, const RowsMoved& moved) {
  const TableDef& def = t.def;
  for (size_t i = 0; i < def.physical_indexes.size(); ++i) {
    std::string name = "index " + std::to_string(i) + " of table at " + DescribePage(t.page);
    // Each index is sorted on its own, within the budget.
    IndexSortBudget budget;
    IndexEntrySort entries(&budget);
    entries.Reserve(t.rows);  // at most one entry per row, checked below
    auto add = [&](std::span<const uint8_t> key, RowPointer row) -> Status {
      if (!entries.Add(key, row))
        return Status::Unsupported(name + " is too large to rebuild in memory");
      return Status::Ok();
    };
    const TableRepair* repair = repair_ ? repair_->Find(t.page) : nullptr;
    if (t.error_table) return Status::Internal("the error table has no index");
    JET_RETURN_IF_ERROR(ForEachPlannedEntry(src_, def, repair, i, add));
    // Fewer entries than rows is allowed (null keys left out); the checker
    // has matched entries to rows in the source.
    if (entries.size() > t.rows)
      return Status::Corrupt(name + " has " + std::to_string(entries.size()) + " entries for " +
                             std::to_string(t.rows) + " rows");
    JET_RETURN_IF_ERROR(moved.Renumber(&entries, name));
    entries.Sort();
    std::vector<uint32_t> pages;
    IndexTreeBuilder builder(
        f_, t.page, [this] { return alloc_->Next(); },
        [this](uint32_t n, std::span<const uint8_t> page) { return sink_.Write(n, page); });
    for (size_t k = 0; k < entries.size(); ++k) {
      if (k > 0 && CompareIndexBytes(entries.entry(k - 1), entries.entry(k)) >= 0)
        return Status::Corrupt(name + " holds the same entry twice");
      JET_RETURN_IF_ERROR(builder.Add(entries.entry(k), entries.key_size(k)));
    }
    uint32_t root = 0;
    JET_RETURN_IF_ERROR(builder.Finish(&root, &pages));
    std::sort(pages.begin(), pages.end());
    if (stats_) stats_->index_entries += entries.size();
    t.index_roots.push_back(root);
    maps_.Set(t.map_rows.index(i), std::move(pages));
  }
  return Status::Ok();
}

Status CompactionWriter::NoteAutonumber(TablePlan& t, const std::vector<uint8_t>& row) {
  for (const ColumnDef& c : t.def.columns) {
    if (!c.autonumber() || c.type() != ColumnType::kLong) continue;
    RowView view;
    JET_RETURN_IF_ERROR(view.Decode(f_, t.def, row.data(), row.size()));
    jet::NoteAutonumber(t.def, view, &t.largest_autonumber);
    break;
  }
  return Status::Ok();
}

Status CompactionWriter::WriteDefinition(TablePlan& t) {
  TableDef& def = t.def;
  std::vector<uint8_t> bytes = def.bytes;
  auto put_ptr = [&](size_t off, RowPointer p) -> Status {
    if (off + 4 > bytes.size()) return Status::Internal("definition field out of range");
    PutU32(&bytes[off], p.ToU32());
    return Status::Ok();
  };
  JET_RETURN_IF_ERROR(put_ptr(f_.tdef_owned_map, maps_.RowAt(t.map_rows.owned())));
  JET_RETURN_IF_ERROR(put_ptr(f_.tdef_free_map, maps_.RowAt(t.map_rows.free())));
  PutU32(&bytes[f_.tdef_row_count], static_cast<uint32_t>(t.rows));
  // The definition holds the last autonumber given out: in a repair never
  // below a value a row holds, so the next one is new.
  if (repair_ && static_cast<int64_t>(GetU32(&bytes[f_.tdef_autonumber])) < t.largest_autonumber)
    PutU32(&bytes[f_.tdef_autonumber], static_cast<uint32_t>(t.largest_autonumber));
  for (size_t i = 0; i < def.physical_indexes.size(); ++i) {
    size_t base = def.layout.physical_offset + i * f_.physical_index_size;
    JET_RETURN_IF_ERROR(put_ptr(base + f_.physical_index_map, maps_.RowAt(t.map_rows.index(i))));
    if (base + f_.physical_index_root + 4 > bytes.size())
      return Status::Internal("index root out of range");
    PutU32(&bytes[base + f_.physical_index_root], t.index_roots[i]);
  }
  size_t k = t.map_rows.long_value(0);
  for (size_t off = def.layout.long_value_maps_offset; off + kLongValueMapEntrySize <= bytes.size();
       off += kLongValueMapEntrySize) {
    if (GetU16(&bytes[off]) == kUnusedColumn) break;
    // The usage-map rows were laid out for the entries the columns account
    // for (SetTableMaps); an entry past them has no row to point at.
    if (k + 2 > t.map_rows.end())
      return Status::Unsupported("table at " + DescribePage(t.page) +
                                 ": long-value map list does not match its columns");
    // A column without a map of its own (pointer 0) keeps none.
    for (size_t field : {off + kLongValueMapEntryOwned, off + kLongValueMapEntryFree}) {
      if (GetU32(&bytes[field]) != 0) JET_RETURN_IF_ERROR(put_ptr(field, maps_.RowAt(k)));
      ++k;
    }
  }
  // Bytes past the definition are leftovers of earlier contents.
  if (def.layout.end_offset < bytes.size())
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(def.layout.end_offset), bytes.end(), 0);
  // Each page keeps the source's header bytes (Jet 4: the free space as
  // the source counts it), but for the chain's next page.
  std::vector<std::vector<uint8_t>> pages = TableDefToPages(f_, bytes, t.def_pages);
  for (size_t i = 0; i < pages.size(); ++i) {
    PageRef src;
    if (i > 0) JET_RETURN_IF_ERROR(src_->Get(def.pages[i], &src));
    std::memcpy(pages[i].data(), i == 0 ? bytes.data() : src->data(), f_.tdef_next_page);
    JET_RETURN_IF_ERROR(sink_.Write(t.def_pages[i], pages[i]));
  }
  return Status::Ok();
}

// The source's page 1 with the copy's global map in place of its own; a
// repair whose source page 1 holds no map (the page damaged: the map is
// redundant, rebuilt from the tables' pages) writes a new one.
Status CompactionWriter::WriteGlobalPage(uint32_t page_count, const std::vector<uint32_t>& holes) {
  PageRef src;
  std::vector<uint8_t> page;
  Status s = src_->Get(kGlobalUsageMapPage, &src);
  if (s.ok()) s = RewriteGlobalUsageMapPage(f_, *src, page_count, holes, &page);
  if (!s.ok() && repair_ && (s.IsDamage() || s.code() == Status::Code::kUnsupported))
    page = EncodeNewGlobalUsageMapPage(f_, page_count, holes);
  else if (!s.ok()) return s;
  return sink_.Write(kGlobalUsageMapPage, page);
}

// The source's header page as it is; a damaged one (a salvage's) rebuilt
// from what the other pages show, with no password.
Status CompactionWriter::WriteHeaderPage() {
  if (src_->header().damaged()) return sink_.Write(0, Header::Encode(src_->header()));
  PageRef header;
  JET_RETURN_IF_ERROR(src_->Get(0, &header));
  return sink_.Write(0, {header->data(), header->size()});
}

Status CompactionWriter::Run() {
  if (src_->page_count() < 3) return Status::Corrupt("database has fewer than three pages");
  JET_RETURN_IF_ERROR(Plan());
  JET_RETURN_IF_ERROR(WriteHeaderPage());
  for (TablePlan& t : tables_) JET_RETURN_IF_ERROR(CopyRows(t));
  JET_RETURN_IF_ERROR(maps_.Write(*alloc_, sink_));
  for (TablePlan& t : tables_) JET_RETURN_IF_ERROR(WriteDefinition(t));
  // Pages never handed out below the end (reserved definition pages keep
  // their numbers) are written empty and marked free.
  uint32_t count = std::max(alloc_->end(), sink_.high_water());
  std::vector<uint32_t> holes;
  for (uint32_t p = alloc_->end(); p < count; ++p) {
    bool is_def = false;
    for (const TablePlan& t : tables_)
      if (t.page == p) is_def = true;
    if (!is_def) holes.push_back(p);
  }
  std::vector<uint8_t> zero(f_.page_size, 0);
  for (uint32_t p : holes) JET_RETURN_IF_ERROR(sink_.Write(p, zero));
  JET_RETURN_IF_ERROR(WriteGlobalPage(count, holes));
  JET_RETURN_IF_ERROR(sink_.Flush());
  if (stats_) {
    stats_->source_pages = src_->page_count();
    stats_->output_pages = count;
  }
  return Status::Ok();
}

}  // namespace

Status WriteCompacted(Pager* source, WritableFile* out, CompactStats* stats,
                      const RepairPlan* repair, const ProgressFn& progress) {
  if (source->header().has_password)
    return Status::PasswordProtected("the database has a password");
  if (source->header().damaged() && !(repair && repair->salvage))
    return Status::Internal("a damaged header page reached a compaction's writer");
  CompactionWriter w(source, out, stats, repair, progress);
  return w.Run();
}

}  // namespace jet
