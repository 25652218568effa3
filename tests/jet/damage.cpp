#include "tests/jet/damage.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>

#include "jet/base/coding.h"
#include "jet/base/env.h"
#include "jet/repair/plan.h"
#include "jet/format/data_page.h"
#include "jet/format/index_page.h"
#include "jet/format/long_value.h"
#include "jet/format/row.h"
#include "jet/format/usage_map.h"
#include "jet/read/catalog.h"
#include "jet/read/database.h"
#include "jet/read/live_rows.h"
#include "jet/read/long_value_reader.h"
#include "jet/read/pager.h"
#include "jet/read/table_def_reader.h"
#include "jet/read/usage_map_reader.h"

namespace jet::testing {

const std::vector<DamageKind>& DamageKinds() {
  static const std::vector<DamageKind> kinds = {
      {Damage::kPrimaryKeyLeafGarbled, "primary key leaf garbled", false},
      {Damage::kPrimaryKeyLeafZeroed, "primary key leaf zeroed", false},
      {Damage::kSecondaryIndexLeafZeroed, "secondary index leaf zeroed", false},
      {Damage::kIndexIntermediateZeroed, "index intermediate page zeroed", false},
      {Damage::kMapPageDropped, "data page dropped from the table's map", false},
      {Damage::kMapForeignPageAdded, "foreign page added to the table's map", false},
      {Damage::kGlobalMapGarbled, "global usage map garbled", false},
      {Damage::kRowCountWrong, "row count wrong", false},
      {Damage::kFreeSpaceWrong, "free-space field wrong", false},
      {Damage::kDataPageZeroed, "data page zeroed", true},
      {Damage::kLongValuePageZeroed, "long-value page zeroed", true},
      {Damage::kDataPageTorn, "data page torn", true},
      {Damage::kRowColumnCountZeroed, "row with a column count of 0", true},
      {Damage::kDataPagesExchanged, "two data pages exchanged", false},
      {Damage::kStalePageOutsideMap, "stale page outside the map", false},
      {Damage::kFileCutShort, "file cut short", true},
      {Damage::kDefinitionsExchanged, "definition bytes exchanged", true},
      {Damage::kAutonumberLowered, "autonumber value lowered", false},
      {Damage::kMapNamesIndexPage, "index page added to the table's map", false},
      {Damage::kCatalogMapZeroed, "catalog's usage map zeroed", false},
      {Damage::kDefinitionPagesSwapped, "two definition pages exchanged", false},
      {Damage::kGlobalMapPageZeroed, "global usage map page zeroed", false},
      {Damage::kMapNamesPagePastEnd, "map names a page past the end", false},
      {Damage::kDataPageWrittenOver, "data page written over another", true},
      {Damage::kSectorZeroed, "512-byte sector of a data page zeroed", true},
      {Damage::kDefinitionWrittenOver, "definition page written over by another's", true},
  };
  return kinds;
}

namespace {

// The database and what the damage needs to find its target.
struct Target {
  std::unique_ptr<ReadableFile> file;
  std::unique_ptr<Pager> pager;
  Catalog catalog;
  TableDef table;
  std::vector<uint8_t> bytes;  // the whole file, patched in place
  uint32_t seed = 0;

  const Format& format() const { return pager->format(); }
  uint32_t page_size() const { return pager->page_size(); }
  uint8_t* page(uint32_t n) { return bytes.data() + static_cast<size_t>(n) * page_size(); }

  template <typename T>
  const T& Pick(const std::vector<T>& v) const {
    return v[seed % v.size()];
  }
};

Status NoSuch(const std::string& what) { return Status::Unsupported("no " + what); }

// Live rows on a data page of the table (slots neither deleted nor empty).
uint64_t LiveRows(Target& t, uint32_t page) {
  PageRef ref;
  if (!t.pager->Get(page, &ref).ok()) return 0;
  DataPage dp;
  if (!DataPage::Decode(t.format(), *ref, &dp).ok() || dp.owner() != t.table.page) return 0;
  uint64_t live = 0;
  for (uint16_t i = 0; i < dp.row_count(); ++i) {
    RowSlot slot;
    if (dp.Slot(i, &slot).ok() && !slot.deleted()) ++live;
  }
  return live;
}

// Data pages of the table with live rows, as its map lists them.
Status PagesWithRows(Target& t, std::vector<uint32_t>* out) {
  UsageMap map;
  JET_RETURN_IF_ERROR(ReadUsageMap(t.pager.get(), t.table.owned_map, &map));
  std::vector<uint32_t> pages;
  JET_RETURN_IF_ERROR(MappedPages(t.pager.get(), map, &pages));
  out->clear();
  for (uint32_t p : pages)
    if (LiveRows(t, p) > 0) out->push_back(p);
  return Status::Ok();
}

// Pages of a physical index's tree, leaves and intermediate pages apart.
Status IndexPages(Target& t, const PhysicalIndex& index, std::vector<uint32_t>* leaves,
                  std::vector<uint32_t>* intermediates) {
  IndexWalker walker(
      t.format(),
      [&t](uint32_t n, std::vector<uint8_t>* out) {
        PageRef ref;
        JET_RETURN_IF_ERROR(t.pager->Get(n, &ref));
        out->assign(ref->data(), ref->data() + ref->size());
        return Status::Ok();
      },
      t.pager->page_count(), t.table.page, index.root_page, "index");
  walker.set_page_observer([&](const IndexPage& page) {
    (page.leaf() ? leaves : intermediates)->push_back(page.number());
  });
  IndexEntry entry;
  for (bool done = false; !done;) JET_RETURN_IF_ERROR(walker.Next(&entry, &done));
  return Status::Ok();
}

const PhysicalIndex* FindIndex(const TableDef& table, bool primary) {
  for (const LogicalIndex& logical : table.logical_indexes) {
    if (logical.primary() != primary || logical.foreign()) continue;
    if (logical.physical_index < table.physical_indexes.size())
      return &table.physical_indexes[logical.physical_index];
  }
  return nullptr;
}

// The slot of the row at `where`, as the file stands before the damage.
Status SlotOf(Target& t, RowPointer where, RowSlot* slot) {
  PageRef ref;
  JET_RETURN_IF_ERROR(t.pager->Get(where.page, &ref));
  DataPage dp;
  JET_RETURN_IF_ERROR(DataPage::Decode(t.format(), *ref, &dp));
  return dp.Slot(where.row, slot);
}

// Flips the map bit of `page` in the usage map stored at `where`.
Status SetMapBit(Target& t, RowPointer where, uint32_t page, bool value) {
  RowSlot slot;
  JET_RETURN_IF_ERROR(SlotOf(t, where, &slot));
  UsageMap map;
  JET_RETURN_IF_ERROR(UsageMap::Decode(t.page(where.page) + slot.start, slot.size(), &map));
  uint8_t* byte = nullptr;
  uint32_t bit = 0;
  if (map.kind == kUsageMapInline) {
    if (page < map.start_page || page - map.start_page >= map.bitmap.size() * 8)
      return NoSuch("map bit for page " + std::to_string(page) + " in the inline map");
    bit = page - map.start_page;
    byte = t.page(where.page) + slot.start + 5 + bit / 8;
  } else {
    const uint32_t per = UsageMap::PagesPerMapPage(t.page_size());
    const size_t i = page / per;
    if (i >= map.map_pages.size() || map.map_pages[i] == 0)
      return NoSuch("usage-map page covering page " + std::to_string(page));
    bit = page % per;
    byte = t.page(map.map_pages[i]) + kUsageMapPageBitmapOffset + bit / 8;
  }
  const uint8_t mask = static_cast<uint8_t>(1u << (bit % 8));
  *byte = value ? (*byte | mask) : static_cast<uint8_t>(*byte & ~mask);
  return Status::Ok();
}

void Garble(uint8_t* p, size_t n, uint32_t seed) {
  uint32_t x = seed * 2654435761u + 12345u;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    p[i] = static_cast<uint8_t>(x);
  }
}

// Another table of the catalog whose definition, like the table's, is one
// page; null when there is none.
const CatalogEntry* OtherOnePageDefinition(Target& t) {
  if (t.table.pages.size() != 1) return nullptr;
  for (const CatalogEntry* e : t.catalog.Tables(true)) {
    if (e->table_page() == t.table.page || e->table_page() == kCatalogPage) continue;
    TableDef other;
    if (ReadTableDef(t.pager.get(), e->table_page(), &other).ok() && other.pages.size() == 1)
      return e;
  }
  return nullptr;
}

Status Apply(Target& t, Damage damage, DamageReport* report) {
  const size_t ps = t.page_size();
  switch (damage) {
    case Damage::kPrimaryKeyLeafGarbled:
    case Damage::kPrimaryKeyLeafZeroed:
    case Damage::kSecondaryIndexLeafZeroed: {
      const bool primary = damage != Damage::kSecondaryIndexLeafZeroed;
      const PhysicalIndex* index = FindIndex(t.table, primary);
      if (!index) return NoSuch(primary ? "primary key" : "secondary index");
      std::vector<uint32_t> leaves, intermediates;
      JET_RETURN_IF_ERROR(IndexPages(t, *index, &leaves, &intermediates));
      if (leaves.empty()) return NoSuch("leaf page");
      report->page = t.Pick(leaves);
      if (damage == Damage::kPrimaryKeyLeafGarbled) {
        const size_t from = IndexLayoutFor(t.format()).entry_mask;
        Garble(t.page(report->page) + from, ps - from, t.seed);
        report->what = "leaf page " + std::to_string(report->page) + " of the primary key garbled";
      } else {
        std::fill_n(t.page(report->page), ps, 0);
        report->what = "leaf page " + std::to_string(report->page) + " of " +
                       (primary ? "the primary key" : "a secondary index") + " zeroed";
      }
      return Status::Ok();
    }
    case Damage::kIndexIntermediateZeroed: {
      for (const PhysicalIndex& index : t.table.physical_indexes) {
        std::vector<uint32_t> leaves, intermediates;
        JET_RETURN_IF_ERROR(IndexPages(t, index, &leaves, &intermediates));
        if (intermediates.empty()) continue;
        report->page = intermediates.front();
        std::fill_n(t.page(report->page), ps, 0);
        report->what = "intermediate index page " + std::to_string(report->page) + " zeroed";
        return Status::Ok();
      }
      return NoSuch("multi-level index");
    }
    case Damage::kMapPageDropped:
    case Damage::kDataPageZeroed: {
      std::vector<uint32_t> pages;
      JET_RETURN_IF_ERROR(PagesWithRows(t, &pages));
      if (pages.empty()) return NoSuch("data page with rows");
      report->page = t.Pick(pages);
      report->rows_on_page = LiveRows(t, report->page);
      if (damage == Damage::kDataPageZeroed) {
        std::fill_n(t.page(report->page), ps, 0);
        report->what = "data page " + std::to_string(report->page) + " zeroed";
        return Status::Ok();
      }
      report->what = "data page " + std::to_string(report->page) + " dropped from the map";
      return SetMapBit(t, t.table.owned_map, report->page, false);
    }
    case Damage::kMapForeignPageAdded: {
      std::vector<uint32_t> foreign;
      for (uint32_t p = 3; p < t.pager->page_count(); ++p) {
        PageRef ref;
        JET_RETURN_IF_ERROR(t.pager->Get(p, &ref));
        DataPage dp;
        if (ref->data()[0] != static_cast<uint8_t>(PageType::kData)) continue;
        if (!DataPage::Decode(t.format(), *ref, &dp).ok()) continue;
        if (dp.owner() != t.table.page && dp.owner() != 1 && dp.row_count() > 0)
          foreign.push_back(p);
      }
      for (size_t i = 0; i < foreign.size(); ++i) {
        const uint32_t p = foreign[(t.seed + i) % foreign.size()];
        if (SetMapBit(t, t.table.owned_map, p, true).ok()) {
          report->page = p;
          report->what = "data page " + std::to_string(p) + " of another owner added to the map";
          return Status::Ok();
        }
      }
      return NoSuch("foreign data page the map can name");
    }
    case Damage::kCatalogMapZeroed: {
      // What a torn write leaves of the page holding the maps: the row's
      // bytes gone, its slot intact. Whatever table was asked for.
      const RowPointer map = t.catalog.definition.owned_map;
      RowSlot slot;
      JET_RETURN_IF_ERROR(SlotOf(t, map, &slot));
      std::fill_n(t.page(map.page) + slot.start, slot.size(), uint8_t{0});
      report->page = map.page;
      report->what = "the catalog's usage map at " + DescribeRow(map) + " zeroed";
      return Status::Ok();
    }
    case Damage::kGlobalMapGarbled: {
      RowSlot slot;
      JET_RETURN_IF_ERROR(SlotOf(t, {kGlobalUsageMapPage, 0}, &slot));
      if (slot.size() <= 5) return NoSuch("global map bits");
      Garble(t.page(1) + slot.start + 5, slot.size() - 5u, t.seed);
      report->page = 1;
      report->what = "global usage map garbled";
      return Status::Ok();
    }
    case Damage::kRowCountWrong: {
      uint8_t* field = t.page(t.table.page) + t.format().tdef_row_count;
      PutU32(field, GetU32(field) + 7);
      report->page = t.table.page;
      report->what = "row count raised by 7";
      return Status::Ok();
    }
    case Damage::kFreeSpaceWrong: {
      std::vector<uint32_t> pages;
      JET_RETURN_IF_ERROR(PagesWithRows(t, &pages));
      if (pages.empty()) return NoSuch("data page with rows");
      report->page = t.Pick(pages);
      PutU16(t.page(report->page) + t.format().data_free_space, static_cast<uint16_t>(ps - 1));
      report->what = "free-space field of page " + std::to_string(report->page) + " wrong";
      return Status::Ok();
    }
    case Damage::kLongValuePageZeroed: {
      std::vector<uint32_t> pages;
      JET_RETURN_IF_ERROR(PagesWithRows(t, &pages));
      std::vector<uint32_t> long_value_pages;
      for (uint32_t p : pages) {
        PageRef ref;
        JET_RETURN_IF_ERROR(t.pager->Get(p, &ref));
        DataPage dp;
        JET_RETURN_IF_ERROR(DataPage::Decode(t.format(), *ref, &dp));
        for (uint16_t i = 0; i < dp.row_count(); ++i) {
          RowSlot slot;
          if (!dp.Slot(i, &slot).ok() || slot.deleted() || slot.moved()) continue;
          RowView row;
          if (!row.Decode(t.format(), t.table, ref->data() + slot.start, slot.size()).ok())
            continue;
          for (const ColumnDef& column : t.table.columns) {
            if (!column.is_long_value()) continue;
            Field field;
            LongValueRef lv;
            if (!row.GetField(column, &field).ok() || field.is_null) continue;
            if (!LongValueRef::Decode(field.data, field.size, &lv).ok() || lv.is_inline() ||
                lv.length() == 0)
              continue;
            long_value_pages.push_back(lv.pointer.page);
          }
        }
      }
      if (long_value_pages.empty()) return NoSuch("long value on a page of its own");
      std::sort(long_value_pages.begin(), long_value_pages.end());
      long_value_pages.erase(std::unique(long_value_pages.begin(), long_value_pages.end()),
                             long_value_pages.end());
      report->page = t.Pick(long_value_pages);
      std::fill_n(t.page(report->page), ps, 0);
      report->what = "long-value page " + std::to_string(report->page) + " zeroed";
      return Status::Ok();
    }
    case Damage::kDataPageTorn:
    case Damage::kRowColumnCountZeroed:
    case Damage::kDataPagesExchanged:
    case Damage::kStalePageOutsideMap:
    case Damage::kDataPageWrittenOver:
    case Damage::kSectorZeroed:
    case Damage::kFileCutShort: {
      std::vector<uint32_t> pages;
      JET_RETURN_IF_ERROR(PagesWithRows(t, &pages));
      if (pages.empty()) return NoSuch("data page with rows");
      report->page = t.Pick(pages);
      report->rows_on_page = LiveRows(t, report->page);
      uint8_t* page = t.page(report->page);
      switch (damage) {
        case Damage::kDataPageTorn:
          std::fill(page + ps / 2, page + ps, 0);
          report->what = "second half of data page " + std::to_string(report->page) + " zeroed";
          return Status::Ok();
        case Damage::kRowColumnCountZeroed: {
          DataPage dp;
          PageRef ref;
          JET_RETURN_IF_ERROR(t.pager->Get(report->page, &ref));
          JET_RETURN_IF_ERROR(DataPage::Decode(t.format(), *ref, &dp));
          for (uint16_t i = 0; i < dp.row_count(); ++i) {
            RowSlot slot;
            if (!dp.Slot(i, &slot).ok() || slot.deleted() || slot.moved()) continue;
            std::fill_n(page + slot.start, t.format().row_count_size, 0);
            report->what = "row " + std::to_string(report->page) + "/" + std::to_string(i) +
                           " given a column count of 0";
            return Status::Ok();
          }
          return NoSuch("row in place");
        }
        case Damage::kDataPagesExchanged: {
          if (pages.size() < 2) return NoSuch("second data page with rows");
          const uint32_t other = pages[(t.seed + 1) % pages.size()] == report->page
                                     ? pages[(t.seed + 2) % pages.size()]
                                     : pages[(t.seed + 1) % pages.size()];
          std::swap_ranges(page, page + ps, t.page(other));
          report->what = "data pages " + std::to_string(report->page) + " and " +
                         std::to_string(other) + " exchanged";
          return Status::Ok();
        }
        case Damage::kDataPageWrittenOver: {
          if (pages.size() < 2) return NoSuch("second data page with rows");
          const uint32_t from = pages[(t.seed + 1) % pages.size()] == report->page
                                    ? pages[(t.seed + 2) % pages.size()]
                                    : pages[(t.seed + 1) % pages.size()];
          std::copy_n(t.page(from), ps, page);
          report->what = "data page " + std::to_string(from) + " written over data page " +
                         std::to_string(report->page);
          return Status::Ok();
        }
        case Damage::kSectorZeroed: {
          // The rows at stake are those the sector overlaps.
          constexpr size_t kSector = 512;
          const size_t from = ps - 2 * kSector, to = ps - kSector;
          DataPage dp;
          PageRef ref;
          JET_RETURN_IF_ERROR(t.pager->Get(report->page, &ref));
          JET_RETURN_IF_ERROR(DataPage::Decode(t.format(), *ref, &dp));
          report->rows_on_page = 0;
          for (uint16_t i = 0; i < dp.row_count(); ++i) {
            RowSlot slot;
            if (dp.Slot(i, &slot).ok() && !slot.deleted() && slot.start < to &&
                slot.start + slot.size() > from)
              ++report->rows_on_page;
          }
          std::fill_n(page + from, kSector, 0);
          report->what = "sector at byte " + std::to_string(ps - 2 * kSector) + " of data page " +
                         std::to_string(report->page) + " zeroed";
          return Status::Ok();
        }
        case Damage::kStalePageOutsideMap: {
          // Pages past the end are free by the global map: the new page is
          // marked in use, as the platform leaves an earlier version's pages.
          const uint32_t stale = t.pager->page_count();
          t.bytes.insert(t.bytes.end(), page, page + ps);
          report->what = "copy of data page " + std::to_string(report->page) + " at page " +
                         std::to_string(stale) + ", outside the table's map";
          report->page = stale;
          Status s = SetMapBit(t, {kGlobalUsageMapPage, 0}, stale, false);
          return s.code() == Status::Code::kUnsupported ? Status::Ok() : s;
        }
        default:
          t.bytes.resize(static_cast<size_t>(pages.back()) * ps);
          report->page = pages.back();
          report->rows_on_page = LiveRows(t, pages.back());
          report->what = "file cut short at data page " + std::to_string(pages.back());
          return Status::Ok();
      }
    }
    case Damage::kDefinitionsExchanged: {
      for (const CatalogEntry* e : t.catalog.Tables(false)) {
        if (e->table_page() == t.table.page) continue;
        TableDef other;
        if (!ReadTableDef(t.pager.get(), e->table_page(), &other).ok()) continue;
        const size_t from = t.table.layout.columns_offset;
        const size_t to = std::min({t.table.layout.names_offset, other.layout.names_offset, ps});
        if (other.layout.columns_offset != from || to <= from) continue;
        std::swap_ranges(t.page(t.table.page) + from, t.page(t.table.page) + to,
                         t.page(other.page) + from);
        report->page = t.table.page;
        report->what = "column bytes exchanged with the definition of " + e->name;
        return Status::Ok();
      }
      return NoSuch("second table");
    }
    case Damage::kDefinitionPagesSwapped: {
      // A misdirected write of whole pages: each definition now sits where
      // the other table's pages and catalog row name the other.
      const CatalogEntry* e = OtherOnePageDefinition(t);
      if (!e) return NoSuch("second table with a one-page definition");
      std::swap_ranges(t.page(t.table.page), t.page(t.table.page) + ps, t.page(e->table_page()));
      report->page = t.table.page;
      report->what = "definition page exchanged with that of " + e->name;
      return Status::Ok();
    }
    case Damage::kDefinitionWrittenOver: {
      // A misdirected write: another table's definition page copied over
      // this one's, whose own definition is gone; its rows with it.
      const CatalogEntry* e = OtherOnePageDefinition(t);
      if (!e) return NoSuch("second table with a one-page definition");
      std::copy_n(t.page(e->table_page()), ps, t.page(t.table.page));
      report->page = t.table.page;
      report->rows_on_page = t.table.row_count;
      report->what = "definition page written over by that of " + e->name;
      return Status::Ok();
    }
    case Damage::kMapNamesPagePastEnd: {
      const uint32_t past = t.pager->page_count() + 1 + t.seed % 3;
      JET_RETURN_IF_ERROR(SetMapBit(t, t.table.owned_map, past, true));
      report->page = past;
      report->what = "page " + std::to_string(past) + " past the end marked in the map";
      return Status::Ok();
    }
    case Damage::kGlobalMapPageZeroed:
      std::fill_n(t.page(kGlobalUsageMapPage), ps, uint8_t{0});
      report->page = kGlobalUsageMapPage;
      report->what = "global usage map page zeroed";
      return Status::Ok();
    case Damage::kAutonumberLowered: {
      uint8_t* field = t.page(t.table.page) + t.format().tdef_autonumber;
      if (GetU32(field) < 20) return NoSuch("autonumber value");
      PutU32(field, GetU32(field) - 10);
      report->page = t.table.page;
      report->what = "autonumber value lowered by 10";
      return Status::Ok();
    }
    case Damage::kMapNamesIndexPage: {
      for (const PhysicalIndex& index : t.table.physical_indexes) {
        std::vector<uint32_t> leaves, intermediates;
        JET_RETURN_IF_ERROR(IndexPages(t, index, &leaves, &intermediates));
        for (uint32_t p : leaves) {
          if (!SetMapBit(t, t.table.owned_map, p, true).ok()) continue;
          report->page = p;
          report->what = "index page " + std::to_string(p) + " added to the map";
          return Status::Ok();
        }
      }
      return NoSuch("index page the map can name");
    }
  }
  return Status::Unsupported("unknown damage");
}

}  // namespace

Status ApplyDamage(const std::filesystem::path& src, const std::filesystem::path& dst,
                   const std::string& table, Damage damage, uint32_t seed, DamageReport* report) {
  Target t;
  t.seed = seed;
  JET_RETURN_IF_ERROR(DefaultEnv()->OpenForRead(src, &t.file));
  JET_RETURN_IF_ERROR(Pager::Open(t.file.get(), &t.pager));
  if (t.pager->header().encrypted()) return Status::Unsupported("encrypted database");
  JET_RETURN_IF_ERROR(Catalog::Read(t.pager.get(), &t.catalog));
  const CatalogEntry* entry = t.catalog.FindTable(table);
  if (!entry) return Status::Unsupported("no table " + table);
  JET_RETURN_IF_ERROR(ReadTableDef(t.pager.get(), entry->table_page(), &t.table));
  {
    std::ifstream in(src, std::ios::binary);
    t.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (t.bytes.size() < static_cast<size_t>(t.pager->page_count()) * t.page_size())
      return Status::IoError("cannot read " + src.string());
  }
  *report = DamageReport{};
  JET_RETURN_IF_ERROR(Apply(t, damage, report));
  report->what = "table " + table + ": " + report->what;
  if (std::filesystem::exists(dst)) return Status::Exists(dst.string());
  std::ofstream out(dst, std::ios::binary);
  out.write(reinterpret_cast<const char*>(t.bytes.data()),
            static_cast<std::streamsize>(t.bytes.size()));
  out.close();
  return out ? Status::Ok() : Status::IoError("cannot write " + dst.string());
}

Status RowsOf(const std::filesystem::path& path, bool with_long_values,
              std::vector<std::string>* rows, bool system_tables) {
  rows->clear();
  std::unique_ptr<Database> db;
  JET_RETURN_IF_ERROR(Database::Open(DefaultEnv(), path, &db));
  for (const CatalogEntry* entry : db->catalog().Tables(system_tables)) {
    if (entry->name == kSalvageErrorTable) continue;
    TableDef def;
    JET_RETURN_IF_ERROR(db->ReadTable(*entry, &def));
    JET_RETURN_IF_ERROR(
        ForEachLiveRow(db->pager(), def, ForeignPage::kRefuse,
                       [&](RowPointer, const uint8_t* data, size_t n) {
                         RowView view;
                         JET_RETURN_IF_ERROR(view.Decode(db->format(), def, data, n));
                         std::string row = entry->name;
                         for (const ColumnDef& c : def.columns) {
                           Field f;
                           JET_RETURN_IF_ERROR(view.GetField(c, &f));
                           if (c.is_long_value() && !with_long_values) continue;
                           row += f.is_null ? "|n" : f.bit ? "|1" : "|v";
                           if (f.is_null) continue;
                           if (c.is_long_value() && f.size >= kLongValueRefSize) {
                             std::string value;
                             JET_RETURN_IF_ERROR(
                                 ReadLongValue(db->pager(), f.data, f.size, &value));
                             row += value;
                           } else {
                             row.append(reinterpret_cast<const char*>(f.data), f.size);
                           }
                         }
                         rows->push_back(std::move(row));
                         return Status::Ok();
                       })
            .WithContext(entry->name));
  }
  std::sort(rows->begin(), rows->end());
  return Status::Ok();
}

bool Includes(const std::vector<std::string>& whole, const std::vector<std::string>& part) {
  return std::includes(whole.begin(), whole.end(), part.begin(), part.end());
}

size_t RowsApart(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::vector<std::string> apart;
  std::set_symmetric_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(apart));
  return apart.size();
}

namespace {
const Format& FormatOfBytes(const std::string& bytes) {
  return bytes.at(kHeaderVersionOffset) == 0 ? kJet3Format : kJet4Format;
}
void Flip(std::string* bytes, size_t offset, size_t n) {
  for (size_t i = 0; i < n; ++i)
    (*bytes)[offset + i] = static_cast<char>((*bytes)[offset + i] ^ 0xff);
}
}  // namespace

const std::vector<HeaderDamage>& HeaderDamages() {
  static const std::vector<HeaderDamage> damages = {
      {"signature zeroed",
       [](std::string* b) { std::fill(b->begin() + 4, b->begin() + 20, '\0'); }},
      {"version flipped", [](std::string* b) { Flip(b, kHeaderVersionOffset, 1); }},
      {"masked area zeroed",
       [](std::string* b) {
         const auto n = static_cast<std::ptrdiff_t>(FormatOfBytes(*b).header_masked_size);
         std::fill(b->begin() + kHeaderMaskedOffset, b->begin() + kHeaderMaskedOffset + n, '\0');
       }},
      {"four bytes of the password flipped",
       [](std::string* b) { Flip(b, kHeaderPasswordOffset + 2, 4); }},
      {"four bytes of the key flipped",
       [](std::string* b) { Flip(b, kHeaderDatabaseKeyOffset, 4); }},
      {"four bytes over the sort order flipped",
       [](std::string* b) { Flip(b, FormatOfBytes(*b).header_sort_order, 4); }},
  };
  return damages;
}

}  // namespace jet::testing
