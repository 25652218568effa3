#include "jet/compact/compact_writer.h"
#include "jet/compact/row_order.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "jet/read/catalog.h"
#include "jet/base/coding.h"
#include "jet/format/data_page.h"
#include "jet/format/index_page.h"
#include "jet/format/row.h"
#include "jet/format/usage_map.h"
#include "jet/write/writer.h"
#include "jet/read/table_def_reader.h"
#include "jet/read/row_fetch.h"
#include "jet/read/usage_map_reader.h"

namespace jet {

namespace {

constexpr uint32_t kGlobalMapPage = 1;
// Index entries held in memory for one index before the compaction refuses.
constexpr size_t kMaxIndexBytes = 96u << 20;

std::string PageText(uint32_t p) { return "page " + std::to_string(p); }

size_t MapRowSize(const Format& f) { return f.IsJet4() ? 69 : 133; }

// A page is listed as having free space when a quarter of it is free.
bool HasFreeSpace(const Format& f, size_t free) { return free >= f.page_size / 4; }

}  // namespace

// ------------------------------------------------------------ writer

namespace {

// Hands out output page numbers in order, skipping reserved ones.
class Allocator {
 public:
  explicit Allocator(std::vector<bool> reserved) : reserved_(std::move(reserved)) {}
  uint32_t Next() {
    while (next_ < reserved_.size() && reserved_[next_]) ++next_;
    return next_++;
  }
  uint32_t Peek() const {
    uint32_t n = next_;
    while (n < reserved_.size() && reserved_[n]) ++n;
    return n;
  }
  uint32_t end() const { return next_; }

 private:
  std::vector<bool> reserved_;
  uint32_t next_ = 0;
};

// A stream of pages of one kind for one object: rows go into the open page
// until it is full.
struct PageStream {
  explicit PageStream(const Format& f) : builder(f) {}
  DataPageBuilder builder;
  uint32_t current = 0;
  bool open = false;
  std::vector<uint32_t> pages;
  std::vector<uint32_t> free_pages;
};

struct LongValueTarget {
  uint16_t column = 0;
  bool own_maps = false;  // listed at the end of the definition
  PageStream* stream = nullptr;
};

struct TablePlan {
  uint32_t page = 0;
  TableDef def;
  std::vector<uint32_t> def_pages;  // new chain
  size_t first_map_row = 0;         // owned, free, one per index, owned+free per listed column
  size_t map_rows = 0;
  uint64_t rows = 0;
  std::vector<uint32_t> index_roots;
  std::vector<std::vector<uint32_t>> index_pages;
};

class Writer {
 public:
  Writer(Pager* source, WritableFile* out, CompactStats* stats)
      : src_(source), f_(source->format()),
        sink_(out, source->format(), source->header().database_key), stats_(stats) {}

  Status Run();

 private:
  Status Plan();
  Status CopyRows(TablePlan& t);
  Status CopyLongValue(TablePlan& t, PageStream& stream, uint8_t* ref);
  Status BuildIndexes(TablePlan& t, const std::vector<std::pair<uint32_t, uint32_t>>& moved);
  Status WriteDefinition(TablePlan& t);
  Status WriteMaps();
  Status WriteGlobalPage(uint32_t page_count, const std::vector<uint32_t>& holes);

  // Puts a row into a stream's open page; opens a new one when needed.
  Status PlaceRow(PageStream& s, uint32_t owner, std::span<const uint8_t> row, RowPointer* at);
  Status CloseStream(PageStream& s);
  RowPointer MapRowPointer(size_t i) const {
    return RowPointer{map_pages_[i / rows_per_map_page_], static_cast<uint8_t>(i % rows_per_map_page_)};
  }

  Pager* src_;
  const Format& f_;
  PageSink sink_;
  CompactStats* stats_;
  std::unique_ptr<Allocator> alloc_;
  std::vector<TablePlan> tables_;
  std::vector<uint32_t> map_pages_;       // data pages holding usage-map rows
  size_t rows_per_map_page_ = 1;
  std::vector<std::vector<uint32_t>> map_contents_;  // per usage-map row: its pages
};

Status Writer::Plan() {
  std::vector<uint32_t> table_pages;
  JET_RETURN_IF_ERROR(ListTablePages(src_, &table_pages));
  std::vector<bool> reserved(src_->page_count(), false);
  reserved[0] = reserved[kGlobalMapPage] = true;
  size_t map_rows = 0;
  for (uint32_t p : table_pages) {
    TablePlan t;
    t.page = p;
    JET_RETURN_IF_ERROR(ReadTableDef(src_, p, &t.def));
    for (const ColumnDef& c : t.def.columns) {
      if (c.raw_type < 0x01 || c.raw_type > 0x11 || c.raw_type == 0x0d || c.raw_type == 0x0e)
        return Status::Unsupported("table at " + PageText(p) + ": column " + c.name +
                                   " has unknown type " + std::to_string(c.raw_type));
    }
    if (reserved[p]) return Status::Corrupt(PageText(p) + " is named by two objects");
    reserved[p] = true;
    t.first_map_row = map_rows;
    size_t listed = 0;
    for (const ColumnDef& c : t.def.columns) listed += c.has_long_value_maps ? 1 : 0;
    t.map_rows = 2 + t.def.physical_indexes.size() + 2 * listed;
    map_rows += t.map_rows;
    tables_.push_back(std::move(t));
  }
  alloc_ = std::make_unique<Allocator>(std::move(reserved));
  rows_per_map_page_ = (f_.page_size - f_.data_row_offsets) / (MapRowSize(f_) + 2);
  if (rows_per_map_page_ > DataPageBuilder::kMaxRows) rows_per_map_page_ = DataPageBuilder::kMaxRows;
  for (size_t i = 0; i < (map_rows + rows_per_map_page_ - 1) / rows_per_map_page_; ++i)
    map_pages_.push_back(alloc_->Next());
  map_contents_.resize(map_rows);
  for (TablePlan& t : tables_) {
    t.def_pages.push_back(t.page);
    for (size_t i = 1; i < t.def.pages.size(); ++i) t.def_pages.push_back(alloc_->Next());
  }
  return Status::Ok();
}

Status Writer::CloseStream(PageStream& s) {
  if (!s.open) return Status::Ok();
  const auto& page = s.builder.Finish();
  if (HasFreeSpace(f_, s.builder.free_space())) s.free_pages.push_back(s.current);
  s.pages.push_back(s.current);
  s.open = false;
  return sink_.Write(s.current, page);
}

Status Writer::PlaceRow(PageStream& s, uint32_t owner, std::span<const uint8_t> row,
                        RowPointer* at) {
  if (row.empty() || row.size() > MaxRowSize(f_))
    return Status::Corrupt("row of " + std::to_string(row.size()) + " bytes cannot be placed");
  if (s.open && !s.builder.Fits(row.size())) JET_RETURN_IF_ERROR(CloseStream(s));
  if (!s.open) {
    s.current = alloc_->Next();
    s.builder.Reset(owner);
    s.open = true;
  }
  at->page = s.current;
  at->row = s.builder.Add(row);
  return Status::Ok();
}

// Copies one long value the 12-byte reference `ref` names and points the
// reference (in the row being written) at the copy.
Status Writer::CopyLongValue(TablePlan& t, PageStream& s, uint8_t* ref) {
  const uint32_t word = GetU32(ref);
  const uint32_t length = word & kLongValueLengthMask;
  const uint32_t kind = word & ~kLongValueLengthMask;
  if (kind == kLongValueInline) return Status::Ok();
  const RowPointer first = RowPointer::FromU32(GetU32(ref + 4));
  auto fetch = [&](RowPointer p, RowLocation* loc) -> Status {
    JET_RETURN_IF_ERROR(FetchRow(src_, p, loc));
    if (GetU32(loc->page->data() + f_.data_owner) != kLongValueOwner ||
        loc->physical.page != p.page)
      return Status::Corrupt("long value of table at " + PageText(t.page) + ": " +
                             DescribeRow(p) + " is not a long-value row");
    return Status::Ok();
  };
  if (stats_) ++stats_->long_values;
  if (kind == kLongValueSinglePage) {
    RowLocation loc;
    JET_RETURN_IF_ERROR(fetch(first, &loc));
    if (loc.size() < length)
      return Status::Corrupt("long value at " + DescribeRow(first) + " is shorter than declared");
    RowPointer at;
    JET_RETURN_IF_ERROR(PlaceRow(s, kLongValueOwner, {loc.data(), length}, &at));
    PutU32(ref + 4, at.ToU32());
    return Status::Ok();
  }
  if (kind != 0) return Status::Corrupt("long value reference with unknown kind");
  if (length == 0) return Status::Ok();
  // A chain: each row starts with the pointer to the next. First the pieces
  // of the source chain (pointer and bytes to take), then the copy.
  std::vector<std::pair<RowPointer, uint32_t>> pieces;
  uint32_t remaining = length;
  RowPointer cur = first;
  uint64_t hops = 0;
  const uint64_t max_hops = static_cast<uint64_t>(src_->page_count()) * 256 + 1;
  while (remaining > 0) {
    if (++hops > max_hops || cur.page == 0)
      return Status::Corrupt("long value chain at " + DescribeRow(first) +
                             (cur.page == 0 ? " ends early" : " loops"));
    RowLocation loc;
    JET_RETURN_IF_ERROR(fetch(cur, &loc));
    if (loc.size() < 4) return Status::Corrupt(DescribeRow(cur) + ": long-value row too short");
    uint32_t take = static_cast<uint32_t>(std::min<size_t>(remaining, loc.size() - 4));
    pieces.push_back({cur, take});
    remaining -= take;
    cur = RowPointer::FromU32(GetU32(loc.data()));
  }
  // Output segments fill the open page and continue on new ones; a
  // segment's next pointer is set once the next segment's place is known,
  // while its page is still open.
  constexpr size_t kMinSegment = 64;
  auto fits_here = [&](uint32_t left) {
    return s.open && s.builder.Room() >= 4 + std::min<size_t>(left, kMinSegment);
  };
  size_t piece = 0, piece_off = 0;
  remaining = length;
  std::vector<uint8_t> row;
  bool first_segment = true;
  while (remaining > 0) {
    size_t take;
    if (fits_here(remaining)) {
      take = std::min<size_t>(remaining, s.builder.Room() - 4);
    } else {
      JET_RETURN_IF_ERROR(CloseStream(s));
      take = std::min<size_t>(remaining, MaxRowSize(f_) - 4);
    }
    row.assign(4 + take, 0);
    size_t filled = 0;
    while (filled < take) {
      if (piece >= pieces.size()) return Status::Corrupt("internal: long value overrun");
      RowLocation loc;
      JET_RETURN_IF_ERROR(fetch(pieces[piece].first, &loc));
      size_t n = std::min<size_t>(pieces[piece].second - piece_off, take - filled);
      std::memcpy(&row[4 + filled], loc.data() + 4 + piece_off, n);
      filled += n;
      piece_off += n;
      if (piece_off == pieces[piece].second) {
        ++piece;
        piece_off = 0;
      }
    }
    RowPointer at;
    JET_RETURN_IF_ERROR(PlaceRow(s, kLongValueOwner, row, &at));
    if (first_segment) PutU32(ref + 4, at.ToU32());
    first_segment = false;
    remaining -= static_cast<uint32_t>(take);
    if (remaining > 0) {
      RowPointer next = fits_here(remaining)
                            ? RowPointer{s.current, static_cast<uint8_t>(s.builder.row_count())}
                            : RowPointer{alloc_->Peek(), 0};
      s.builder.PatchU32(at.row, 0, next.ToU32());
    }
  }
  return Status::Ok();
}

Status Writer::CopyRows(TablePlan& t) {
  const TableDef& def = t.def;
  PageStream data(f_);
  // Long values go to the pages of their column when the definition lists
  // maps for it, else to the table's own pages.
  std::map<uint16_t, std::unique_ptr<PageStream>> lv_streams;
  PageStream* table_lv = nullptr;
  std::unique_ptr<PageStream> table_lv_owner;
  std::vector<const ColumnDef*> lv_columns;
  for (const ColumnDef& c : def.columns) {
    if (!c.is_long_value()) continue;
    lv_columns.push_back(&c);
    if (c.has_long_value_maps) {
      lv_streams[c.number] = std::make_unique<PageStream>(f_);
    } else if (!table_lv) {
      table_lv_owner = std::make_unique<PageStream>(f_);
      table_lv = table_lv_owner.get();
    }
  }
  std::vector<std::pair<uint32_t, uint32_t>> moved;  // old pointer -> new
  std::vector<uint8_t> copy;
  uint64_t rows = 0;
  JET_RETURN_IF_ERROR(ForEachRowInWriteOrder(src_, def, [&](RowPointer old, const uint8_t* row, size_t n) {
    copy.assign(row, row + n);
    if (!lv_columns.empty()) {
      RowView view;
      JET_RETURN_IF_ERROR(view.Decode(f_, def, copy.data(), copy.size()));
      for (const ColumnDef* c : lv_columns) {
        Field field;
        JET_RETURN_IF_ERROR(view.GetField(*c, &field));
        if (field.is_null || field.size == 0) continue;
        if (field.size < kLongValueRefSize)
          return Status::Corrupt(DescribeRow(old) + ": long-value field " + c->name + " too short");
        uint8_t* ref = copy.data() + (field.data - copy.data());
        PageStream& s = c->has_long_value_maps ? *lv_streams[c->number] : *table_lv;
        JET_RETURN_IF_ERROR(CopyLongValue(t, s, ref));
      }
    }
    RowPointer at;
    JET_RETURN_IF_ERROR(PlaceRow(data, t.page, copy, &at));
    moved.push_back({old.ToU32(), at.ToU32()});
    ++rows;
    return Status::Ok();
  }));
  // Looked up by old pointer when the indexes are rebuilt.
  std::sort(moved.begin(), moved.end());
  for (size_t i = 1; i < moved.size(); ++i)
    if (moved[i - 1].first == moved[i].first) return Status::Corrupt("internal: a row written twice");
  JET_RETURN_IF_ERROR(CloseStream(data));
  for (auto& [col, s] : lv_streams) JET_RETURN_IF_ERROR(CloseStream(*s));
  if (table_lv) JET_RETURN_IF_ERROR(CloseStream(*table_lv));
  t.rows = rows;
  if (stats_) stats_->rows += rows;

  // Usage-map rows: owned, free, indexes, then each listed column's pair.
  std::vector<uint32_t> owned = data.pages;
  if (table_lv) owned.insert(owned.end(), table_lv->pages.begin(), table_lv->pages.end());
  std::sort(owned.begin(), owned.end());
  map_contents_[t.first_map_row] = owned;
  map_contents_[t.first_map_row + 1] = data.free_pages;
  size_t k = t.first_map_row + 2 + def.physical_indexes.size();
  const uint8_t* list = def.bytes.data() + def.layout.long_value_maps_offset;
  for (size_t i = 0; i < def.columns.size(); ++i) {
    // The list's order: entries of (column number, owned map, free map).
    if (def.layout.long_value_maps_offset + 10 * (i + 1) + 2 > def.bytes.size()) break;
    uint16_t col = GetU16(list + 10 * i);
    if (col == kUnusedColumn) break;
    auto it = lv_streams.find(col);
    if (it == lv_streams.end())
      return Status::Unsupported("table at " + PageText(t.page) +
                                 ": long-value map list names column " + std::to_string(col));
    map_contents_[k++] = it->second->pages;
    map_contents_[k++] = it->second->free_pages;
  }
  if (k != t.first_map_row + t.map_rows)
    return Status::Unsupported("table at " + PageText(t.page) +
                               ": long-value map list does not match its columns");
  JET_RETURN_IF_ERROR(BuildIndexes(t, moved));
  return Status::Ok();
}

Status Writer::BuildIndexes(TablePlan& t, const std::vector<std::pair<uint32_t, uint32_t>>& moved) {
  const TableDef& def = t.def;
  IndexPageSource source = [this](uint32_t n, std::vector<uint8_t>* out) -> Status {
    PageRef ref;
    JET_RETURN_IF_ERROR(src_->Get(n, &ref));
    out->assign(ref->data(), ref->data() + ref->size());
    return Status::Ok();
  };
  for (size_t i = 0; i < def.physical_indexes.size(); ++i) {
    const PhysicalIndex& pi = def.physical_indexes[i];
    std::string name = "index " + std::to_string(i) + " of table at " + PageText(t.page);
    IndexWalker walker(f_, source, src_->page_count(), t.page, pi.root_page, name);
    // Entries: key bytes then the new pointer, in one arena.
    std::vector<uint8_t> arena;
    std::vector<std::pair<size_t, uint32_t>> entries;  // arena offset, key size
    for (;;) {
      IndexEntry e;
      bool done = false;
      JET_RETURN_IF_ERROR(walker.Next(&e, &done));
      if (done) break;
      auto it = std::lower_bound(moved.begin(), moved.end(), std::make_pair(e.row.ToU32(), 0u));
      if (it == moved.end() || it->first != e.row.ToU32())
        return Status::Corrupt(name + ": entry points to " + DescribeRow(e.row) +
                               ", which is not a live row of the table");
      entries.push_back({arena.size(), static_cast<uint32_t>(e.key.size())});
      arena.insert(arena.end(), e.key.begin(), e.key.end());
      uint8_t p[4];
      RowPointer np = RowPointer::FromU32(it->second);
      PutU24Big(p, np.page);
      p[3] = np.row;
      arena.insert(arena.end(), p, p + 4);
      if (arena.size() + entries.size() * sizeof(entries[0]) > kMaxIndexBytes)
        return Status::Unsupported(name + " is too large to rebuild in memory");
    }
    // Fewer entries than rows is allowed (null keys left out); the checker
    // has matched entries to rows in the source.
    if (entries.size() > t.rows)
      return Status::Corrupt(name + " has " + std::to_string(entries.size()) + " entries for " +
                             std::to_string(t.rows) + " rows");
    auto bytes_of = [&](const std::pair<size_t, uint32_t>& e) {
      return std::span<const uint8_t>(arena.data() + e.first, e.second + 4);
    };
    std::sort(entries.begin(), entries.end(), [&](const auto& a, const auto& b) {
      return CompareIndexBytes(bytes_of(a), bytes_of(b)) < 0;
    });
    std::vector<uint32_t> pages;
    IndexTreeBuilder builder(
        f_, t.page, [this] { return alloc_->Next(); },
        [this](uint32_t n, std::span<const uint8_t> page) { return sink_.Write(n, page); });
    for (size_t k = 0; k < entries.size(); ++k) {
      if (k > 0 && CompareIndexBytes(bytes_of(entries[k - 1]), bytes_of(entries[k])) >= 0)
        return Status::Corrupt(name + " holds the same entry twice");
      JET_RETURN_IF_ERROR(builder.Add(bytes_of(entries[k]), entries[k].second));
    }
    uint32_t root = 0;
    JET_RETURN_IF_ERROR(builder.Finish(&root, &pages));
    std::sort(pages.begin(), pages.end());
    if (stats_) stats_->index_entries += entries.size();
    t.index_roots.push_back(root);
    map_contents_[t.first_map_row + 2 + i] = pages;
  }
  return Status::Ok();
}

Status Writer::WriteDefinition(TablePlan& t) {
  TableDef& def = t.def;
  std::vector<uint8_t> bytes = def.bytes;
  auto put_ptr = [&](size_t off, RowPointer p) -> Status {
    if (off + 4 > bytes.size()) return Status::Corrupt("internal: definition field out of range");
    PutU32(&bytes[off], p.ToU32());
    return Status::Ok();
  };
  JET_RETURN_IF_ERROR(put_ptr(f_.tdef_owned_map, MapRowPointer(t.first_map_row)));
  JET_RETURN_IF_ERROR(put_ptr(f_.tdef_free_map, MapRowPointer(t.first_map_row + 1)));
  PutU32(&bytes[f_.tdef_row_count], static_cast<uint32_t>(t.rows));
  for (size_t i = 0; i < def.physical_indexes.size(); ++i) {
    size_t base = def.layout.physical_offset + i * f_.physical_index_size;
    JET_RETURN_IF_ERROR(put_ptr(base + f_.physical_index_map, MapRowPointer(t.first_map_row + 2 + i)));
    if (base + f_.physical_index_root + 4 > bytes.size()) return Status::Corrupt("internal");
    PutU32(&bytes[base + f_.physical_index_root], t.index_roots[i]);
  }
  size_t k = t.first_map_row + 2 + def.physical_indexes.size();
  for (size_t off = def.layout.long_value_maps_offset; off + 10 <= bytes.size(); off += 10) {
    if (GetU16(&bytes[off]) == kUnusedColumn) break;
    // A column without a map of its own (pointer 0) keeps none.
    for (size_t field : {off + 2, off + 6}) {
      if (GetU32(&bytes[field]) != 0) JET_RETURN_IF_ERROR(put_ptr(field, MapRowPointer(k)));
      ++k;
    }
  }
  // Bytes past the definition are leftovers of earlier contents.
  if (def.layout.end_offset < bytes.size())
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(def.layout.end_offset), bytes.end(), 0);
  const size_t ps = f_.page_size;
  size_t pos = 0;
  for (size_t i = 0; i < t.def_pages.size(); ++i) {
    std::vector<uint8_t> page(ps, 0);
    if (i == 0) {
      std::memcpy(page.data(), bytes.data(), std::min(ps, bytes.size()));
      pos = ps;
    } else {
      PageRef src;
      JET_RETURN_IF_ERROR(src_->Get(def.pages[i], &src));
      std::memcpy(page.data(), src->data(), kTableDefPageHeader);
      size_t n = std::min(ps - kTableDefPageHeader, bytes.size() - pos);
      std::memcpy(page.data() + kTableDefPageHeader, bytes.data() + pos, n);
      pos += n;
    }
    PutU32(&page[f_.tdef_next_page], i + 1 < t.def_pages.size() ? t.def_pages[i + 1] : 0);
    JET_RETURN_IF_ERROR(sink_.Write(t.def_pages[i], page));
  }
  return Status::Ok();
}

Status Writer::WriteMaps() {
  const size_t row_size = MapRowSize(f_);
  std::vector<std::vector<uint8_t>> rows(map_contents_.size());
  std::vector<std::pair<uint32_t, std::pair<size_t, size_t>>> map_page_jobs;  // page, (row, ordinal)
  for (size_t i = 0; i < map_contents_.size(); ++i) {
    const auto& pages = map_contents_[i];
    if (EncodeInlineUsageMap(pages, row_size, &rows[i])) continue;
    size_t needed = UsageMapPagesNeeded(f_, pages.back());
    if (1 + 4 * needed > row_size)
      return Status::Unsupported("an object has more pages than a usage map can name");
    std::vector<uint32_t> refs(needed, 0);
    for (size_t j = 0; j < needed; ++j) {
      refs[j] = alloc_->Next();
      map_page_jobs.push_back({refs[j], {i, j}});
    }
    EncodeReferenceUsageMap(refs, row_size, &rows[i]);
  }
  for (const auto& job : map_page_jobs) {
    std::vector<uint8_t> page;
    EncodeUsageMapPage(f_, map_contents_[job.second.first], job.second.second, &page);
    JET_RETURN_IF_ERROR(sink_.Write(job.first, page));
  }
  DataPageBuilder b(f_);
  for (size_t p = 0; p < map_pages_.size(); ++p) {
    b.Reset(0);
    for (size_t r = p * rows_per_map_page_; r < std::min(rows.size(), (p + 1) * rows_per_map_page_); ++r)
      b.Add(rows[r]);
    JET_RETURN_IF_ERROR(sink_.Write(map_pages_[p], b.Finish()));
  }
  return Status::Ok();
}

Status Writer::WriteGlobalPage(uint32_t page_count, const std::vector<uint32_t>& holes) {
  PageRef src;
  JET_RETURN_IF_ERROR(src_->Get(kGlobalMapPage, &src));
  DataPage dp;
  JET_RETURN_IF_ERROR(DataPage::Decode(f_, *src, &dp));
  if (dp.row_count() < 1) return Status::Unsupported("page 1 holds no global usage map");
  RowSlot slot;
  JET_RETURN_IF_ERROR(dp.Slot(0, &slot));
  if (slot.flags() != 0 || slot.size() < 6 || src->data()[slot.start] != kUsageMapInline)
    return Status::Unsupported("the global usage map is not an inline map");
  std::vector<uint8_t> page(src->data(), src->data() + src->size());
  std::vector<uint8_t> row;
  EncodeGlobalUsageMap(page_count, holes, slot.size(), &row);
  std::memcpy(&page[slot.start], row.data(), row.size());
  return sink_.Write(kGlobalMapPage, page);
}

Status Writer::Run() {
  if (src_->page_count() < 3) return Status::Corrupt("database has fewer than three pages");
  JET_RETURN_IF_ERROR(Plan());
  {
    PageRef header;
    JET_RETURN_IF_ERROR(src_->Get(0, &header));
    JET_RETURN_IF_ERROR(sink_.Write(0, {header->data(), header->size()}));
  }
  for (TablePlan& t : tables_) JET_RETURN_IF_ERROR(CopyRows(t));
  JET_RETURN_IF_ERROR(WriteMaps());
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

Status WriteCompacted(Pager* source, WritableFile* out, CompactStats* stats) {
  if (source->header().has_password)
    return Status::PasswordProtected("the database has a password");
  Writer w(source, out, stats);
  return w.Run();
}

}  // namespace jet
