// Bad copies that a copy verification must refuse: a small fragmented
// database the builder writes, its compacted copy, and damages made to that
// copy (a flipped byte, a deleted row, a shortened long value, an index entry
// fewer), each as bytes to overwrite. A damage is applied to a file, or to the
// writes of a compaction in flight (fault_env.h: Faults::alter).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "jet/base/coding.h"
#include "jet/base/env.h"
#include "jet/builder/builder.h"
#include "jet/compact/compact.h"
#include "jet/format/data_page.h"
#include "jet/format/index_page.h"
#include "jet/format/long_value.h"
#include "jet/read/database.h"
#include "jet/read/table_reader.h"
#include "tests/test_files.h"

namespace bad_copies {

namespace fs = std::filesystem;

// Two tables, fragmented: deleted rows, rewritten long values, pages mixed.
// Clienti has a primary key and an index on Data; Registro has no index, so
// a row gone from it leaves every structure sound.
inline const char kRecipe[] = R"({
  "seed": 11, "interleave": true,
  "tables": [
    {"name": "Clienti", "rows": 60, "delete": 0.2, "rewrite_long_values": 0.3,
     "columns": [
       {"name": "Id", "type": "long", "autonumber": true},
       {"name": "Nome", "type": "text", "length": 30, "min_length": 3, "max_length": 20},
       {"name": "Saldo", "type": "currency"},
       {"name": "Data", "type": "datetime"},
       {"name": "Note", "type": "memo", "lengths": [20, 1200, 300]}],
     "indexes": [{"name": "PrimaryKey", "columns": ["Id"], "primary": true},
                 {"name": "PerData", "columns": ["Data"]}]},
    {"name": "Registro", "rows": 40, "delete": 0.25,
     "columns": [
       {"name": "Quando", "type": "datetime"},
       {"name": "Testo", "type": "text", "length": 40, "min_length": 1, "max_length": 40}]}
  ]
})";

inline std::string VersionName(jet::JetVersion v) {
  return v == jet::JetVersion::kJet4 ? "Jet4" : "Jet3";
}

// The fragmented source (`seed` overrides the recipe's) and its compacted copy.
struct Fixture {
  jet::JetVersion version;
  std::unique_ptr<test_files::ScratchDir> dir;
  fs::path source, good;
  std::string source_bytes;
};

inline jet::Status BuildSource(jet::JetVersion version, const fs::path& path, uint64_t seed = 0) {
  jet::Recipe recipe;
  JET_RETURN_IF_ERROR(jet::ParseRecipe(kRecipe, version, &recipe));
  if (seed) recipe.seed = seed;
  return jet::BuildDatabase(jet::DefaultEnv(), path, version, recipe);
}

inline std::unique_ptr<Fixture> MakeFixture(jet::JetVersion version) {
  auto f = std::make_unique<Fixture>();
  f->version = version;
  f->dir = std::make_unique<test_files::ScratchDir>("bad-copies-" + VersionName(version));
  f->source = f->dir->path() / "source.mdb";
  f->good = f->dir->path() / "good.mdb";
  jet::Status s = BuildSource(version, f->source);
  EXPECT_TRUE(s.ok()) << s.ToString();
  if (!s.ok()) return nullptr;
  s = jet::CompactDatabase(jet::DefaultEnv(), f->source, f->good);
  EXPECT_TRUE(s.ok()) << s.ToString();
  if (!s.ok()) return nullptr;
  f->source_bytes = test_files::ReadAll(f->source);
  return f;
}

// Bytes to overwrite: file offset -> new value.
using Patch = std::map<uint64_t, uint8_t>;

inline std::string Patched(std::string bytes, const Patch& patch) {
  for (const auto& [offset, value] : patch) bytes.at(offset) = static_cast<char>(value);
  return bytes;
}

enum class Damage {
  kRowByteFlipped,       // a bit of Clienti.Saldo in one row (no index holds it)
  kRowSlotDeleted,       // one Registro row's slot flagged deleted, the row count one less
  kLongValueShortened,   // a Clienti.Note value two bytes shorter, declared and stored alike
  kIndexEntryDropped,    // the last entry of a leaf of Clienti.PerData gone
  kLongValueByteFlipped  // a bit in the middle of a Clienti.Note value
};

// A copy's pages as the engine sees them, to find where a damage goes.
class CopyView {
 public:
  jet::Status Open(const fs::path& path) {
    JET_RETURN_IF_ERROR(jet::Database::Open(jet::DefaultEnv(), path, &db_));
    if (db_->header().encrypted()) return jet::Status::Unsupported("encrypted fixture");
    return jet::Status::Ok();
  }
  jet::Pager* pager() { return db_->pager(); }
  const jet::Format& format() { return db_->format(); }
  uint64_t PageOffset(uint32_t page) { return uint64_t{page} * format().page_size; }

  jet::Status Table(const std::string& name, jet::TableDef* def) {
    const jet::CatalogEntry* e = db_->catalog().FindTable(name);
    if (!e) return jet::Status::Corrupt("no table " + name);
    return db_->ReadTable(*e, def);
  }
  jet::Status Page(uint32_t n, jet::PageRef* ref) { return pager()->Get(n, ref); }

  // Calls fn(pointer, page, slot, row) for each live row of a table until it
  // returns true. The copy is compacted: no row has moved.
  template <typename Fn>
  jet::Status ForEachRow(const jet::TableDef& def, Fn fn) {
    jet::TableReader reader(pager(), &def, jet::ForeignPage::kRefuse);
    for (;;) {
      bool has = false;
      JET_RETURN_IF_ERROR(reader.Next(&has));
      if (!has) return jet::Status::Corrupt("no row fits");
      if (!(reader.pointer() == reader.physical()))
        return jet::Status::Corrupt("moved row in a compacted copy");
      jet::PageRef page;
      JET_RETURN_IF_ERROR(Page(reader.pointer().page, &page));
      jet::DataPage dp;
      JET_RETURN_IF_ERROR(jet::DataPage::Decode(format(), *page, &dp));
      jet::RowSlot slot;
      JET_RETURN_IF_ERROR(dp.Slot(reader.pointer().row, &slot));
      if (fn(reader.pointer(), page, slot, reader.row())) return jet::Status::Ok();
    }
  }

 private:
  std::unique_ptr<jet::Database> db_;
};

// A single-page long value of Clienti.Note in the copy: where its reference
// and its row are.
struct LongValueAt {
  uint64_t ref_offset = 0;  // the 12-byte reference in the table's row
  jet::LongValueRef ref;
  uint32_t page = 0;
  jet::RowSlot slot;  // its row on the long-value page
  bool last_on_page = false;
};

inline jet::Status FindLongValue(CopyView* view, bool last_on_page, LongValueAt* out) {
  jet::TableDef def;
  JET_RETURN_IF_ERROR(view->Table("Clienti", &def));
  const jet::ColumnDef* note = def.FindColumn("Note");
  if (!note) return jet::Status::Corrupt("no Note column");
  jet::Status found = jet::Status::Corrupt("no single-page long value of the kind wanted");
  JET_RETURN_IF_ERROR(view->ForEachRow(def, [&](jet::RowPointer p, const jet::PageRef&,
                                                const jet::RowSlot& slot, const jet::RowView& row) {
    jet::Field f;
    if (!row.GetField(*note, &f).ok() || f.is_null || f.size < jet::kLongValueRefSize) return false;
    LongValueAt at;
    if (!jet::LongValueRef::Decode(f.data, f.size, &at.ref).ok() || !at.ref.is_single_page() ||
        at.ref.length() < 8)
      return false;
    at.ref_offset =
        view->PageOffset(p.page) + slot.start + static_cast<uint64_t>(f.data - row.data());
    jet::PageRef lv;
    jet::DataPage dp;
    if (!view->Page(at.ref.pointer.page, &lv).ok() ||
        !jet::DataPage::Decode(view->format(), *lv, &dp).ok() ||
        !dp.Slot(at.ref.pointer.row, &at.slot).ok())
      return false;
    at.page = at.ref.pointer.page;
    at.last_on_page = at.ref.pointer.row + 1 == dp.row_count();
    if (last_on_page && !at.last_on_page) return false;
    *out = at;
    found = jet::Status::Ok();
    return true;
  }));
  return found;
}

// The overwrites that make `damage` in the compacted copy at `good`.
inline jet::Status MakePatch(Damage damage, const fs::path& good, Patch* out) {
  const std::string bytes = test_files::ReadAll(good);
  auto byte_at = [&](uint64_t off) { return static_cast<uint8_t>(bytes.at(off)); };
  auto put_u16 = [&](uint64_t off, uint16_t v) {
    (*out)[off] = static_cast<uint8_t>(v);
    (*out)[off + 1] = static_cast<uint8_t>(v >> 8);
  };
  auto put_u32 = [&](uint64_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) (*out)[off + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  CopyView view;
  JET_RETURN_IF_ERROR(view.Open(good));
  const jet::Format& f = view.format();
  out->clear();
  switch (damage) {
    case Damage::kRowByteFlipped: {
      jet::TableDef def;
      JET_RETURN_IF_ERROR(view.Table("Clienti", &def));
      const jet::ColumnDef* saldo = def.FindColumn("Saldo");
      return view.ForEachRow(def, [&](jet::RowPointer p, const jet::PageRef&,
                                      const jet::RowSlot& slot, const jet::RowView& row) {
        jet::Field field;
        if (!saldo || !row.GetField(*saldo, &field).ok() || field.is_null) return false;
        const uint64_t off =
            view.PageOffset(p.page) + slot.start + static_cast<uint64_t>(field.data - row.data());
        (*out)[off] = byte_at(off) ^ 0x01;
        return true;
      });
    }
    case Damage::kRowSlotDeleted: {
      jet::TableDef def;
      JET_RETURN_IF_ERROR(view.Table("Registro", &def));
      JET_RETURN_IF_ERROR(view.ForEachRow(def, [&](jet::RowPointer p, const jet::PageRef&,
                                                   const jet::RowSlot& slot, const jet::RowView&) {
        put_u16(view.PageOffset(p.page) + f.data_row_offsets + 2u * p.row,
                static_cast<uint16_t>(slot.raw | jet::kRowFlagDeleted));
        return true;
      }));
      // A sound database lacking one row: its count says so too.
      put_u32(view.PageOffset(def.page) + f.tdef_row_count, def.row_count - 1);
      return jet::Status::Ok();
    }
    case Damage::kLongValueShortened: {
      // The last row of its page, so that no other row's bounds move.
      LongValueAt at;
      JET_RETURN_IF_ERROR(FindLongValue(&view, /*last_on_page=*/true, &at));
      const uint16_t cut = 2;
      put_u32(at.ref_offset, at.ref.raw_length - cut);
      const uint64_t page = view.PageOffset(at.page);
      // The row keeps its first bytes and starts `cut` bytes later.
      for (uint64_t i = at.slot.end; i-- > uint64_t{at.slot.start} + cut;)
        (*out)[page + i] = byte_at(page + i - cut);
      const uint64_t slot_off = page + f.data_row_offsets + 2u * at.ref.pointer.row;
      put_u16(slot_off, static_cast<uint16_t>(at.slot.raw + cut));
      return jet::Status::Ok();
    }
    case Damage::kIndexEntryDropped: {
      jet::TableDef def;
      JET_RETURN_IF_ERROR(view.Table("Clienti", &def));
      const jet::PhysicalIndex* index = nullptr;
      for (const jet::LogicalIndex& li : def.logical_indexes)
        if (li.name == "PerData") index = &def.physical_indexes.at(li.physical_index);
      if (!index) return jet::Status::Corrupt("no index PerData");
      // The fixture's index is one leaf: its root.
      const uint64_t page = view.PageOffset(index->root_page);
      if (byte_at(page) != static_cast<uint8_t>(jet::PageType::kIndexLeaf))
        return jet::Status::Corrupt("PerData is more than one page");
      const jet::IndexPageLayout& layout = jet::IndexLayoutFor(f);
      std::vector<size_t> ends;  // where entries end in the entry area
      for (size_t b = layout.entry_mask; b < layout.entries; ++b)
        for (int bit = 0; bit < 8; ++bit)
          if (byte_at(page + b) >> bit & 1) ends.push_back((b - layout.entry_mask) * 8 + bit);
      if (ends.size() < 2) return jet::Status::Corrupt("PerData holds fewer than two entries");
      const size_t end = ends.back(), start = ends[ends.size() - 2];
      const size_t mask_byte = layout.entry_mask + end / 8;
      (*out)[page + mask_byte] = byte_at(page + mask_byte) & ~(1u << (end % 8));
      for (size_t i = start; i < end; ++i) (*out)[page + layout.entries + i] = 0;
      const uint16_t free_space = static_cast<uint16_t>(byte_at(page + f.data_free_space) |
                                                        byte_at(page + f.data_free_space + 1) << 8);
      put_u16(page + f.data_free_space, static_cast<uint16_t>(free_space + (end - start)));
      return jet::Status::Ok();
    }
    case Damage::kLongValueByteFlipped: {
      LongValueAt at;
      JET_RETURN_IF_ERROR(FindLongValue(&view, /*last_on_page=*/false, &at));
      const uint64_t off = view.PageOffset(at.page) + at.slot.start + at.ref.length() / 2;
      (*out)[off] = byte_at(off) ^ 0x01;
      return jet::Status::Ok();
    }
  }
  return jet::Status::Corrupt("unknown damage");
}

// The bad copies, with what each shows to the structural checker: those it
// finds sound are caught by the row (or entry) comparison alone.
struct Case {
  const char* name;
  Damage damage;
  bool checker_finds_sound;
  const char* table;  // the table whose rows differ
};

inline const Case kCases[] = {
    {"one byte of one user row flipped", Damage::kRowByteFlipped, true, "Clienti"},
    {"one row's slot deleted", Damage::kRowSlotDeleted, true, "Registro"},
    {"one long value shortened", Damage::kLongValueShortened, true, "Clienti"},
    {"an index with one entry fewer", Damage::kIndexEntryDropped, false, "Clienti"},
    {"one byte of one long value flipped", Damage::kLongValueByteFlipped, true, "Clienti"},
};

}  // namespace bad_copies
