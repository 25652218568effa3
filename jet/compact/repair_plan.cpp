#include "jet/compact/repair_plan.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <unordered_set>

#include "jet/base/coding.h"
#include "jet/base/text.h"
#include "jet/compact/lost_names.h"
#include "jet/compact/row_order.h"
#include "jet/format/data_page.h"
#include "jet/format/index_key.h"
#include "jet/format/index_page.h"
#include "jet/format/row.h"
#include "jet/format/usage_map.h"
#include "jet/read/catalog.h"
#include "jet/read/index_reader.h"
#include "jet/read/long_value_reader.h"
#include "jet/read/page_copies.h"
#include "jet/read/row_check.h"
#include "jet/read/row_fetch.h"
#include "jet/read/table_def_reader.h"
#include "jet/read/usage_map_reader.h"
#include "jet/read/value.h"
#include "jet/write/table_layout.h"

namespace jet {

namespace {

// Owner of a page that is no data page.
constexpr uint32_t kNoDataPage = 0xffffffff;

// fn(page number, page) for every page after the header that can be read.
Status ForEachReadablePage(Pager* pager, const std::function<void(uint32_t, const PageRef&)>& fn) {
  for (uint32_t p = 1; p < pager->page_count(); ++p) {
    PageRef ref;
    Status s = pager->Get(p, &ref);
    if (!s.ok()) {
      if (s.IsDamage()) continue;
      return s;
    }
    fn(p, ref);
  }
  return Status::Ok();
}

// What the page headers say: the owner of every data page.
Status ReadPageOwners(Pager* pager, std::vector<uint32_t>* owners) {
  owners->assign(pager->page_count(), kNoDataPage);
  const Format& f = pager->format();
  return ForEachReadablePage(pager, [&](uint32_t p, const PageRef& ref) {
    if (ref->data()[0] == static_cast<uint8_t>(PageType::kData))
      (*owners)[p] = GetU32(ref->data() + f.data_owner);
  });
}

// The definition of the table at `page`, read from `at` where it sits
// elsewhere (0: at `page`).
Status ReadTableDefAs(Pager* pager, uint32_t page, uint32_t at, TableDef* out) {
  JET_RETURN_IF_ERROR(ReadTableDef(pager, at != 0 ? at : page, out));
  out->page = page;
  return Status::Ok();
}

// Computes the keys of one physical index from rows, taking a row's key
// as stored where the plan keeps it (`stored`, may be null).
class IndexKeyer {
 public:
  IndexKeyer(Pager* pager, const TableDef& table, const PhysicalIndex& index, std::string name,
             const StoredKeys* stored)
      : pager_(pager),
        table_(table),
        index_(index),
        name_(std::move(name)),
        stored_(stored),
        encoder_(pager->format()) {}

  Status Init() {
    for (const IndexColumn& ic : index_.columns) {
      const ColumnDef* col = table_.ColumnByNumber(ic.column_number);
      if (!col)
        return Status::Corrupt("index " + name_ + " names column " +
                               std::to_string(ic.column_number) +
                               ", which the table does not have");
      columns_.push_back(col);
      key_columns_.push_back(KeyColumnFor(*col, ic.ascending(), pager_->header()));
    }
    fields_.resize(columns_.size());
    return Status::Ok();
  }
  // The key of the row at `at` into *key; *all_null when every column of
  // the key is null (booleans are never null).
  Status Key(RowPointer at, const RowView& row, std::vector<uint8_t>* key, bool* all_null) {
    *all_null = true;
    for (size_t k = 0; k < columns_.size(); ++k) {
      JET_RETURN_IF_ERROR(row.GetField(*columns_[k], &fields_[k]));
      *all_null = *all_null && fields_[k].is_null && columns_[k]->type() != ColumnType::kBoolean;
    }
    key->clear();
    if (stored_) {
      auto it = stored_->find(at.ToU32());
      if (it != stored_->end()) {
        key->assign(it->second.begin(), it->second.end());
        return Status::Ok();
      }
    }
    Status s = encoder_.AppendKey(key_columns_, fields_, key);
    if (!s.ok())
      return Status::Unsupported("index " + name_ + " cannot be rebuilt: " + s.message());
    return Status::Ok();
  }
  const PhysicalIndex& index() const { return index_; }

 private:
  Pager* pager_;
  const TableDef& table_;
  const PhysicalIndex& index_;
  std::string name_;
  const StoredKeys* stored_;
  IndexKeyEncoder encoder_;
  std::vector<const ColumnDef*> columns_;
  std::vector<KeyColumn> key_columns_;
  std::vector<Field> fields_;
};

// The row with the values of `columns` made null: their bytes taken out,
// their null-mask bits cleared, the rest as it was.
Status RowWithNulls(const Format& f, const TableDef& def, const uint8_t* data, size_t n,
                    const std::vector<uint16_t>& columns, std::vector<uint8_t>* out) {
  RowView view;
  JET_RETURN_IF_ERROR(view.Decode(f, def, data, n));
  std::vector<bool> nulled_slot(view.var_count(), false);
  std::vector<bool> present(view.column_count(), false);
  for (uint16_t k = 0; k < view.column_count(); ++k) present[k] = view.MaskBit(k);
  for (uint16_t number : columns) {
    const ColumnDef* c = def.ColumnByNumber(number);
    if (!c || c->fixed()) return Status::Internal("only a variable column's value is made null");
    if (number < present.size()) present[number] = false;
    if (c->var_index < nulled_slot.size()) nulled_slot[c->var_index] = true;
  }
  std::vector<uint8_t> fixed(data + f.row_count_size, data + view.fixed_end());
  std::vector<std::vector<uint8_t>> var_bytes(view.var_count());
  std::vector<const std::vector<uint8_t>*> vars(view.var_count(), nullptr);
  for (uint16_t i = 0; i < view.var_count(); ++i) {
    uint16_t start = 0, end = 0;
    if (nulled_slot[i] || !view.VarRange(i, &start, &end)) continue;
    var_bytes[i].assign(data + start, data + end);
    vars[i] = &var_bytes[i];
  }
  return AssembleRow(f, view.column_count(), fixed, vars, present, out);
}

// What an index entry says of the row it names, beside the row's bytes.
enum class EntryVerdict : int8_t {
  kDiffers = -1,  // the row cannot be read, or its key is not the entry's
  kUnknown = 0,   // the key cannot be computed here
  kAgrees = 1,
};

struct EntryProbe {
  uint32_t row = 0;   // the row pointer the entry names
  uint32_t leaf = 0;  // the leaf page the entry sits on
  EntryVerdict verdict = EntryVerdict::kUnknown;
};

// One index as its tree gives it: entries, or why the tree cannot be walked.
struct IndexProbe {
  Status walk;                      // ok when every page could be walked in key order
  std::vector<EntryProbe> entries;  // tree order
  std::vector<EntryProbe> by_row;   // the same, by row pointer
  StoredKeys differing_keys;  // row -> the key its entry holds, where it is not the row's
  // Row -> the key its entry holds, where the encoder cannot compute the
  // row's key or computes another one from characters no agreeing entry of
  // this index shows (its tables may be what is wrong, not the row).
  StoredKeys unverified;
  std::string unverified_why;  // the first such entry's, as the summary names it
  bool unverified_differ = false;  // some of them hold a key the encoder computes otherwise
  bool intact() const { return walk.ok(); }
  // The entry naming `row`, or null.
  const EntryProbe* Find(uint32_t row) const {
    auto it = std::lower_bound(by_row.begin(), by_row.end(), row,
                               [](const EntryProbe& e, uint32_t r) { return e.row < r; });
    return it != by_row.end() && it->row == row ? &*it : nullptr;
  }
};

std::string Hex(std::span<const uint8_t> bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// The characters of the text values of a key (Jet 4: UTF-16 units; Jet 3:
// code-page bytes), into `chars`.
void KeyTextChars(const Format& f, std::span<const ColumnDef* const> columns,
                  std::span<const Field> fields, std::set<uint32_t>* chars) {
  std::u16string text;
  for (size_t k = 0; k < columns.size(); ++k) {
    const Field& field = fields[k];
    if (columns[k]->type() != ColumnType::kText || field.is_null || field.data == nullptr) continue;
    if (!f.IsJet4()) {
      chars->insert(field.data, field.data + field.size);
    } else if (Jet4TextAsUtf16(field.data, field.size, &text).ok()) {
      chars->insert(text.begin(), text.end());
    }
  }
}

std::string DescribeChar(const Format& f, uint32_t ch) {
  char code[16];
  std::snprintf(code, sizeof code, f.IsJet4() ? "U+%04X" : "byte 0x%02X", ch);
  return code;
}

// Walks the tree of `pi`; each entry's stored key is compared with the key
// computed from the row it names. A row that cannot be read differs. An
// entry says nothing of its row (and its key is kept, `unverified`) when
// the encoder cannot key the row, or computes another key from a character
// that no entry of this index whose key it does reproduce holds: a
// character outside what the tables were confirmed on (those learned from
// stored keys; Jet 4's general order is the platform's own).
IndexProbe ProbeIndex(Pager* pager, const TableDef& def, const PhysicalIndex& pi) {
  IndexWalker walker = WalkIndex(pager, def.page, pi.root_page, "tree");
  uint32_t leaf = 0;
  walker.set_page_observer([&leaf](const IndexPage& page) {
    if (page.leaf()) leaf = page.number();
  });
  std::vector<const ColumnDef*> columns;
  std::vector<KeyColumn> key_columns;
  for (const IndexColumn& ic : pi.columns) {
    const ColumnDef* col = def.ColumnByNumber(ic.column_number);
    if (!col) break;
    columns.push_back(col);
    key_columns.push_back(KeyColumnFor(*col, ic.ascending(), pager->header()));
  }
  const Format& f = pager->format();
  const bool keyable = columns.size() == pi.columns.size() && !columns.empty();
  const IndexKeyEncoder encoder(f);
  std::vector<uint8_t> key;
  std::vector<Field> fields(columns.size());
  std::set<uint32_t> confirmed;  // characters of entries whose keys agree
  struct Differing {
    size_t entry;
    std::set<uint32_t> chars;
    std::vector<uint8_t> stored;
  };
  std::vector<Differing> differing;
  IndexProbe probe;
  for (;;) {
    IndexEntry e;
    bool done = false;
    probe.walk = walker.Next(&e, &done);
    if (!probe.walk.ok() || done) break;
    EntryProbe entry{e.row.ToU32(), leaf, EntryVerdict::kUnknown};
    RowLocation loc;
    RowView row;
    bool read = FetchRow(pager, e.row, &loc).ok() &&
                row.Decode(f, def, loc.data(), loc.size()).ok();
    for (size_t k = 0; read && k < columns.size(); ++k)
      read = row.GetField(*columns[k], &fields[k]).ok();
    key.clear();
    if (!read) {
      entry.verdict = EntryVerdict::kDiffers;
    } else if (!keyable) {
    } else if (Status s = encoder.AppendKey(key_columns, fields, &key); !s.ok()) {
      probe.unverified[entry.row].assign(e.key.begin(), e.key.end());
      if (probe.unverified_why.empty()) probe.unverified_why = s.message();
    } else if (std::equal(key.begin(), key.end(), e.key.begin(), e.key.end())) {
      entry.verdict = EntryVerdict::kAgrees;
      KeyTextChars(f, columns, fields, &confirmed);
    } else {
      entry.verdict = EntryVerdict::kDiffers;
      Differing d{probe.entries.size(), {}, std::vector<uint8_t>(e.key.begin(), e.key.end())};
      KeyTextChars(f, columns, fields, &d.chars);
      differing.push_back(std::move(d));
    }
    if (entry.verdict == EntryVerdict::kDiffers)
      probe.differing_keys[entry.row].assign(e.key.begin(), e.key.end());
    probe.entries.push_back(entry);
  }
  // Jet 4's general sort order is the platform's own table (the
  // reference): a key it gives otherwise is no ignorance of ours.
  const bool reference = f.IsJet4() && std::all_of(key_columns.begin(), key_columns.end(),
                                                   [](const KeyColumn& c) {
                                                     return c.type != ColumnType::kText ||
                                                            c.sort_order == kGeneralSortOrder;
                                                   });
  for (Differing& d : differing) {
    if (reference) break;
    auto unconfirmed = std::find_if(d.chars.begin(), d.chars.end(),
                                    [&](uint32_t ch) { return !confirmed.count(ch); });
    if (unconfirmed == d.chars.end()) continue;
    EntryProbe& entry = probe.entries[d.entry];
    entry.verdict = EntryVerdict::kUnknown;
    probe.unverified_differ = true;
    probe.differing_keys.erase(entry.row);
    probe.unverified[entry.row] = std::move(d.stored);
    if (probe.unverified_why.empty())
      probe.unverified_why = "the key computed from the character " + DescribeChar(f, *unconfirmed) +
                             " is not the stored one, and no other entry confirms it";
  }
  probe.by_row = probe.entries;
  std::sort(probe.by_row.begin(), probe.by_row.end(),
            [](const EntryProbe& a, const EntryProbe& b) { return a.row < b.row; });
  if (probe.walk.ok()) {
    auto twice =
        std::adjacent_find(probe.by_row.begin(), probe.by_row.end(),
                           [](const EntryProbe& a, const EntryProbe& b) { return a.row == b.row; });
    if (twice != probe.by_row.end())
      probe.walk = Status::Corrupt(DescribeRow(RowPointer::FromU32(twice->row)) + " named twice");
  }
  if (!probe.walk.ok()) probe.unverified.clear();
  return probe;
}

// Every loss goes through here: a compaction names the first and refuses, a
// salvage keeps each as a row of the copy's error table.
class LossSink {
 public:
  explicit LossSink(RepairPlan* plan) : plan_(plan) {}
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
  // The first loss counts every row its table has at stake.
  void EndTable(const TableRepair& t) {
    if (plan_->loss && first_table_ == t.table_page && t.table_page != 0)
      plan_->loss->rows_at_stake = t.rows_at_stake;
  }

 private:
  RepairPlan* plan_;
  uint32_t first_table_ = 0;
};

// Indexes a salvage cannot rebuild, a row's key neither computed nor kept
// as stored (its tree does not hold together): left out of the copy, each
// a loss. `rebuild_index` then speaks of the indexes the copy keeps.
void LeaveOutUnkeyableIndexes(const std::vector<Status>& unkeyable, LossSink* losses,
                              TableRepair* t) {
  t->index_left_out.assign(unkeyable.size(), false);
  std::vector<bool> rebuild;
  for (size_t i = 0; i < unkeyable.size(); ++i) {
    if (unkeyable[i].ok()) {
      rebuild.push_back(true);
      continue;
    }
    t->index_left_out[i] = true;
    losses->Lose(nullptr, t->name, SalvageLoss::kIndexLeftOut,
                 unkeyable[i].message() + "; its stored tree does not hold together: left out " +
                     "of the copy",
                 {}, 0);
  }
  t->rebuild_index = std::move(rebuild);
}

// A salvage's second look at a table's kept rows: every index key is
// computed (or kept as stored, TableRepair::stored_keys), and a row that
// would give a unique index a key it already holds is left out, its bytes
// kept. Null keys never clash. Every index is rebuilt from the kept rows,
// but one holding a row whose key can be neither computed nor kept: the
// copy's table goes without it (LeaveOutUnkeyableIndexes).
Status PlanSalvagedRows(Pager* pager, const TableDef& def, RepairPlan* plan, LossSink* losses,
                        TableRepair* t) {
  std::sort(t->dropped.begin(), t->dropped.end());
  std::sort(t->nulled.begin(), t->nulled.end());
  std::sort(t->restored.begin(), t->restored.end(),
            [](const TableRepair::Restored& a, const TableRepair::Restored& b) {
              return a.row < b.row;
            });
  t->rebuild_index.assign(def.physical_indexes.size(), true);
  std::vector<Status> unkeyable(def.physical_indexes.size());
  std::vector<std::unique_ptr<IndexKeyer>> keyers;
  for (size_t i = 0; i < def.physical_indexes.size(); ++i) {
    keyers.push_back(std::make_unique<IndexKeyer>(pager, def, def.physical_indexes[i],
                                                  def.IndexName(t->name, i), &t->stored_keys[i]));
    JET_RETURN_IF_ERROR(keyers.back()->Init());
  }
  std::vector<std::unordered_set<std::string>> seen(keyers.size());
  std::vector<std::string> keys(keyers.size());
  std::vector<bool> counts(keyers.size());
  std::vector<uint32_t> duplicates;
  std::vector<uint8_t> key;
  uint64_t kept = 0;
  JET_RETURN_IF_ERROR(
      ForEachPlannedRow(pager, def, t, [&](RowPointer p, const uint8_t* data, size_t n) {
        RowView row;
        JET_RETURN_IF_ERROR(row.Decode(pager->format(), def, data, n));
        std::string clash;
        for (size_t i = 0; i < keyers.size(); ++i) {
          bool all_null = false;
          counts[i] = false;
          if (!unkeyable[i].ok()) continue;
          Status keyed = keyers[i]->Key(p, row, &key, &all_null);
          if (keyed.code() == Status::Code::kUnsupported) {
            unkeyable[i] = keyed;
            continue;
          }
          JET_RETURN_IF_ERROR(keyed);
          keys[i].assign(key.begin(), key.end());
          counts[i] = keyers[i]->index().unique() && !all_null;
          if (clash.empty() && counts[i] && seen[i].count(keys[i]))
            clash = def.IndexName(t->name, i);
        }
        if (!clash.empty()) {
          duplicates.push_back(p.ToU32());
          losses->Lose(nullptr, t->name, SalvageLoss::kDuplicateKey,
                       DescribeRow(p) + " left out: its key is already in unique index " + clash,
                       {data, n}, 1);
          return Status::Ok();
        }
        for (size_t i = 0; i < keyers.size(); ++i)
          if (counts[i]) seen[i].insert(keys[i]);
        ++kept;
        return Status::Ok();
      }));
  t->dropped.insert(t->dropped.end(), duplicates.begin(), duplicates.end());
  std::sort(t->dropped.begin(), t->dropped.end());
  LeaveOutUnkeyableIndexes(unkeyable, losses, t);
  if (!t->system) {
    ++plan->user_tables;
    plan->rows_kept += kept;
  }
  return Status::Ok();
}

// A table the copy adds gets the permissions a user table of the source has
// (rows of MSysACEs with its id), so that whoever may read that table may
// read this one. None when the source has no user table or its permission
// rows are not found.
Status PlanNewTablePermissions(Pager* pager, const Catalog& catalog, RepairPlan* plan,
                               uint32_t id) {
  int32_t model = 0;  // the first user table's id
  for (const CatalogEntry* e : catalog.Tables(false)) {
    if (e->id == 0) continue;
    model = e->id;
    break;
  }
  const CatalogEntry* aces = catalog.FindTable("MSysACEs");
  TableRepair* repair = nullptr;
  for (TableRepair& t : plan->tables)
    if (aces && t.table_page == aces->table_page()) repair = &t;
  if (model == 0 || !repair) return Status::Ok();
  TableDef def;
  JET_RETURN_IF_ERROR(ReadTableDefAs(pager, repair->table_page, repair->definition_page, &def));
  const ColumnDef* object = def.FindColumn("ObjectId");
  if (!object || !object->fixed() || object->type() != ColumnType::kLong) return Status::Ok();
  std::vector<std::vector<uint8_t>> rows;
  bool taken = false;  // rows of an object gone long ago may hold the id
  JET_RETURN_IF_ERROR(
      ForEachPlannedRow(pager, def, repair, [&](RowPointer, const uint8_t* data, size_t n) {
        RowView row;
        Field field;
        if (!row.Decode(pager->format(), def, data, n).ok() ||
            !row.GetField(*object, &field).ok() || field.is_null || field.size != 4)
          return Status::Ok();
        const uint32_t value = GetU32(field.data);
        taken = taken || value == id;
        if (value != static_cast<uint32_t>(model)) return Status::Ok();
        std::vector<uint8_t> copy(data, data + n);
        PutU32(copy.data() + (field.data - data), id);
        rows.push_back(std::move(copy));
        return Status::Ok();
      }));
  if (taken) return Status::Ok();
  for (std::vector<uint8_t>& r : rows) repair->added.push_back(std::move(r));
  return Status::Ok();
}

// A table the copy adds (the error table, a table recovered from its
// definition): its entry in the catalog, beside the other tables, owned by
// whoever owns a user table, and its permissions.
Status PlanNewTable(Pager* pager, const Catalog& catalog, RepairPlan* plan, const std::string& name,
                    uint32_t page, uint32_t flags) {
  TableRepair* entries = nullptr;
  for (TableRepair& t : plan->tables)
    if (t.table_page == catalog.definition.page) entries = &t;
  if (!entries) return Status::Corrupt("the catalog lists no entry for itself");

  const Format& f = pager->format();
  const TableDef& def = catalog.definition;
  std::map<uint16_t, std::vector<uint8_t>> fields;
  auto put = [&](const char* column, std::vector<uint8_t> bytes) {
    if (const ColumnDef* c = def.FindColumn(column)) fields[c->number] = std::move(bytes);
  };
  auto u32 = [](uint32_t v) {
    std::vector<uint8_t> b(4);
    PutU32(b.data(), v);
    return b;
  };
  int32_t parent = 0;
  std::vector<uint8_t> owner;
  for (const CatalogEntry* e : catalog.Tables(true)) {
    if (parent == 0) parent = e->parent_id;
    if (e->is_system() || !owner.empty()) continue;
    RowLocation loc;
    RowView row;
    Field field;
    const ColumnDef* c = def.FindColumn("Owner");
    if (c && FetchRow(pager, e->row, &loc).ok() &&
        row.Decode(f, def, loc.data(), loc.size()).ok() && row.GetField(*c, &field).ok() &&
        !field.is_null)
      owner.assign(field.data, field.data + field.size);
  }
  put("Id", u32(page));
  put("ParentId", u32(static_cast<uint32_t>(parent)));
  put("Flags", u32(flags));
  std::vector<uint8_t> type(2);
  PutU16(type.data(), static_cast<uint16_t>(kObjectTypeTable));
  put("Type", type);
  const double now = std::chrono::duration<double, std::ratio<86400>>(
                         std::chrono::system_clock::now() - kDateTimeEpoch)
                         .count();
  std::vector<uint8_t> date(8);
  PutF64(date.data(), now);
  put("DateCreate", date);
  put("DateUpdate", date);
  if (!owner.empty()) put("Owner", owner);
  if (const ColumnDef* c = def.FindColumn("Name")) {
    LayoutColumn lc;
    lc.name = c->name;
    lc.flags2 = c->flags2;
    std::vector<uint8_t> encoded;
    JET_RETURN_IF_ERROR(EncodeText(f, pager->header().code_page, lc, name, &encoded));
    fields[c->number] = std::move(encoded);
  }
  std::vector<uint8_t> row;
  JET_RETURN_IF_ERROR(AssembleRowOfFields(f, def, fields, &row));
  entries->added.push_back(std::move(row));
  return PlanNewTablePermissions(pager, catalog, plan, page);
}

// Where the error table's definition goes: the first page after the
// catalog's that no table of the copy keeps.
Status PlanErrorTable(Pager* pager, const Catalog& catalog, RepairPlan* plan) {
  if (catalog.FindTable(kSalvageErrorTable))
    return Status::Unsupported(std::string("the database already holds a table ") +
                               kSalvageErrorTable + " (an earlier salvage's)");
  uint32_t page = kCatalogPage + 1;
  while (std::binary_search(plan->table_pages.begin(), plan->table_pages.end(), page)) ++page;
  plan->error_table_page = page;
  return PlanNewTable(pager, catalog, plan, kSalvageErrorTable, page, 0);
}

}  // namespace

namespace {

bool AnyFlagged(const std::vector<bool>& flags) {
  return std::find(flags.begin(), flags.end(), true) != flags.end();
}

}  // namespace

bool TableRepair::changed() const {
  return pages_from_headers || salvage || definition_page != 0 || AnyFlagged(relationship_cut) ||
         AnyFlagged(rebuild_index);
}

bool RepairPlan::Skips(uint32_t table_page) const {
  return std::binary_search(skipped_tables.begin(), skipped_tables.end(), table_page);
}

Status ReadPlannedTableDef(Pager* pager, uint32_t page, const TableRepair* repair, TableDef* out) {
  if (!repair) return ReadTableDef(pager, page, out);
  JET_RETURN_IF_ERROR(ReadTableDefAs(pager, page, repair->definition_page, out));
  if (AnyFlagged(repair->relationship_cut)) {
    const TableDef source = std::move(*out);
    JET_RETURN_IF_ERROR(
        source.WithoutRelationships(pager->format(), repair->relationship_cut, out));
  }
  if (AnyFlagged(repair->index_left_out)) {
    const TableDef source = std::move(*out);
    JET_RETURN_IF_ERROR(
        source.WithoutPhysicalIndexes(pager->format(), repair->index_left_out, out));
  }
  return Status::Ok();
}

const TableRepair* RepairPlan::Find(uint32_t table_page) const {
  for (const TableRepair& t : tables)
    if (t.table_page == table_page) return t.changed() ? &t : nullptr;
  return nullptr;
}

namespace {

// What a table's definition and maps say, before its pages are read.
struct TableProbe {
  TableDef def;
  std::string name;
  bool system = false;
  bool map_read = false;
  uint64_t map_past_end = 0;     // pages the map marks past the end of the file
  std::vector<uint32_t> mapped;  // pages the map marks, ascending
  uint64_t rows_weighed = 0;     // live rows read to weigh the definition
};

// What reading a table's pages found: its live rows, and those of them
// whose bytes do not hold together (losses already).
// Page -> the rows the table's intact indexes name there.
using NamedRows = std::map<uint32_t, std::set<uint32_t>>;

NamedRows RowsNamedByIntactIndexes(const std::vector<IndexProbe>& indexes) {
  NamedRows named;
  for (const IndexProbe& ix : indexes)
    if (ix.intact())
      for (const EntryProbe& e : ix.entries) named[RowPointer::FromU32(e.row).page].insert(e.row);
  return named;
}

// The keys a table's indexes give a row, as the encoder computes them from
// the row's bytes (nothing stored is taken).
class RowKeys {
 public:
  RowKeys(Pager* pager, const TableDef& def) : pager_(pager), def_(def) {
    for (size_t i = 0; i < def.physical_indexes.size(); ++i) {
      keyers_.emplace_back(pager, def, def.physical_indexes[i], def.IndexName("", i), nullptr);
      usable_.push_back(keyers_.back().Init().ok());
    }
  }
  // The key index `i` gives the row at `r`; false when the row cannot be
  // read or keyed, or the index leaves it out (every column null).
  bool Key(size_t i, uint32_t r, std::vector<uint8_t>* key) {
    if (!usable_[i] || !Load(r)) return false;
    bool all_null = false;
    return keyers_[i].Key(RowPointer::FromU32(r), view_, key, &all_null).ok() &&
           !(all_null && def_.physical_indexes[i].ignore_nulls());
  }

 private:
  bool Load(uint32_t r) {
    if (loaded_ == r) return loaded_ok_;
    loaded_ = r;
    loaded_ok_ = FetchRow(pager_, RowPointer::FromU32(r), &loc_).ok() &&
                 view_.Decode(pager_->format(), def_, loc_.data(), loc_.size()).ok();
    return loaded_ok_;
  }

  Pager* pager_;
  const TableDef& def_;
  std::deque<IndexKeyer> keyers_;
  std::vector<bool> usable_;
  uint32_t loaded_ = 0;
  bool loaded_ok_ = false;
  RowLocation loc_;
  RowView view_;
};

// A page the intact indexes name whose entries all differ from its rows,
// and a data page of the table holding, row for row, exactly the rows
// those entries key: the rows were written to another page (pages
// exchanged, a page written to the wrong place). Entries are pointed at
// where the rows are, and agree; `moved` gets (page named, page holding).
void FindMovedRows(const std::vector<uint32_t>& table_pages, Pager* pager, RowKeys* keys,
                   std::vector<IndexProbe>* indexes,
                   std::map<uint32_t, uint32_t>* moved, std::vector<bool>* repointed) {
  // Per page, the (row number, index, key) entries of the intact indexes
  // name there: the key stored where it is not the row's, else null (the
  // row's own). Pages where every entry agrees are passed over.
  using Named = std::tuple<uint8_t, size_t, const std::vector<uint8_t>*>;
  std::map<uint32_t, std::vector<Named>> named;
  std::set<uint32_t> differing;
  for (size_t i = 0; i < indexes->size(); ++i) {
    const IndexProbe& ix = (*indexes)[i];
    if (!ix.intact()) continue;
    for (const EntryProbe& e : ix.entries) {
      const RowPointer rp = RowPointer::FromU32(e.row);
      if (e.verdict == EntryVerdict::kUnknown) continue;
      const bool differs = e.verdict == EntryVerdict::kDiffers;
      if (differs) differing.insert(rp.page);
      named[rp.page].emplace_back(rp.row, i, differs ? &ix.differing_keys.at(e.row) : nullptr);
    }
  }
  std::erase_if(named, [&](const auto& n) { return !differing.count(n.first); });
  if (named.empty()) return;
  std::set<uint32_t> taken;
  std::vector<uint8_t> want, key;
  for (const auto& [page, entries] : named) {
    std::set<uint8_t> rows;
    for (const auto& [row, i, stored] : entries) rows.insert(row);
    for (uint32_t x : table_pages) {
      PageRef ref;
      DataPage dp;
      if (x == page || taken.count(x) || !pager->Get(x, &ref).ok() ||
          !DataPage::Decode(pager->format(), *ref, &dp).ok() || dp.LiveRows() != rows.size())
        continue;
      bool all = true;
      for (const auto& [row, i, stored] : entries) {
        if (stored) want = *stored;
        else if (!keys->Key(i, RowPointer{page, row}.ToU32(), &want)) all = false;
        all = all && keys->Key(i, RowPointer{x, row}.ToU32(), &key) && key == want;
        if (!all) break;
      }
      if (!all) continue;
      taken.insert(x);
      (*moved)[page] = x;
      break;
    }
  }
  repointed->assign(indexes->size(), false);
  for (size_t i = 0; i < indexes->size(); ++i) {
    IndexProbe& ix = (*indexes)[i];
    if (!ix.intact()) continue;
    for (EntryProbe& e : ix.entries) {
      const RowPointer rp = RowPointer::FromU32(e.row);
      auto it = moved->find(rp.page);
      if (it == moved->end()) continue;
      (*repointed)[i] = true;
      ix.differing_keys.erase(e.row);
      e.row = RowPointer{it->second, rp.row}.ToU32();
      if (e.verdict == EntryVerdict::kDiffers) e.verdict = EntryVerdict::kAgrees;
    }
    StoredKeys unverified;
    for (auto& [row, stored] : ix.unverified) {
      const RowPointer rp = RowPointer::FromU32(row);
      auto it = moved->find(rp.page);
      unverified[it == moved->end() ? row : RowPointer{it->second, rp.row}.ToU32()] =
          std::move(stored);
    }
    ix.unverified = std::move(unverified);
    ix.by_row = ix.entries;
    std::sort(ix.by_row.begin(), ix.by_row.end(),
              [](const EntryProbe& a, const EntryProbe& b) { return a.row < b.row; });
  }
}

struct RowsFound {
  std::vector<uint32_t> live;     // sorted
  std::vector<uint32_t> damaged;  // sorted
  // Rows whose autonumber value is above the table's counter, which says
  // no such value was ever given out: (row, value), by row.
  std::vector<std::pair<uint32_t, int64_t>> beyond_counter;
  bool BeyondCounter(uint32_t r) const {
    auto it = std::lower_bound(beyond_counter.begin(), beyond_counter.end(),
                               std::make_pair(r, std::numeric_limits<int64_t>::min()));
    return it != beyond_counter.end() && it->first == r;
  }
  bool Live(uint32_t r) const { return std::binary_search(live.begin(), live.end(), r); }
  bool Damaged(uint32_t r) const { return std::binary_search(damaged.begin(), damaged.end(), r); }
};

// How one index's entries disagree with the rows.
struct IndexDisagreement {
  std::vector<uint32_t> bad;     // rows its entries disagree with
  std::vector<uint32_t> missed;  // live rows it should name and does not
  std::set<uint32_t> leaves, data_pages;
  std::string first;  // the first, as the rebuild names it
};

// What a table's indexes say of each row, to weigh one index against the
// others.
class IndexWitnesses {
 public:
  IndexWitnesses(const TableDef& def, const std::vector<IndexProbe>& indexes,
                 const RowsFound& found)
      : def_(def), indexes_(indexes), found_(found) {}

  // Index j vouches for row r: its entry holds the live row's key, or it
  // names no row that is not live (and would have to).
  bool Agrees(size_t j, uint32_t r) const {
    const EntryProbe* e = indexes_[j].Find(r);
    return found_.Live(r) ? e && e->verdict == EntryVerdict::kAgrees
                          : !e && !def_.physical_indexes[j].ignore_nulls();
  }
  // Index j speaks against row r: its entry holds another key, or names a
  // row that is not live.
  bool Differs(size_t j, uint32_t r) const {
    const EntryProbe* e = indexes_[j].Find(r);
    return e && (!found_.Live(r) || e->verdict == EntryVerdict::kDiffers);
  }
  // Whether the intact indexes other than `i` vouch for every row index `i`
  // disagrees with or leaves out, and whether one of them speaks against a
  // row it disagrees with. A row is vouched for when another index names
  // it; but an entry speaks only for the columns its key covers, so a row
  // whose autonumber value is beyond the counter (a second witness against
  // it) and whose key index `i` disagrees with needs agreeing entries that
  // cover every column of that key.
  void Weigh(size_t i, const IndexDisagreement& d, bool* backed, bool* contradicted) const {
    *backed = true;
    *contradicted = false;
    const std::set<uint16_t> disputed = KeyColumns(i);
    const bool on_autonumber = std::any_of(disputed.begin(), disputed.end(), [&](uint16_t c) {
      const ColumnDef* col = def_.ColumnByNumber(c);
      return col && col->autonumber();
    });
    auto others = [&](uint32_t r, bool bad) {
      bool named = false;
      std::set<uint16_t> confirmed;
      for (size_t j = 0; j < indexes_.size(); ++j) {
        if (j == i || !indexes_[j].intact()) continue;
        if (Agrees(j, r)) {
          named = true;
          const std::set<uint16_t> covered = KeyColumns(j);
          confirmed.insert(covered.begin(), covered.end());
        }
        if (bad) *contradicted = *contradicted || Differs(j, r);
      }
      const bool by_column = bad && on_autonumber && found_.BeyondCounter(r);
      *backed = *backed && (by_column ? std::includes(confirmed.begin(), confirmed.end(),
                                                      disputed.begin(), disputed.end())
                                      : named);
    };
    for (uint32_t r : d.bad) others(r, true);
    for (uint32_t r : d.missed) others(r, false);
  }

 private:
  std::set<uint16_t> KeyColumns(size_t j) const {
    std::set<uint16_t> columns;
    for (const IndexColumn& ic : def_.physical_indexes[j].columns) columns.insert(ic.column_number);
    return columns;
  }

  const TableDef& def_;
  const std::vector<IndexProbe>& indexes_;
  const RowsFound& found_;
};

class Planner {
 public:
  Planner(Pager* pager, RepairPlan* plan, RepairMode mode)
      : pager_(pager), plan_(plan), salvage_(mode == RepairMode::kSalvage), losses_(plan) {
    plan_->salvage = salvage_;
  }

  Status Run() {
    JET_RETURN_IF_ERROR(ReadPageOwners(pager_, &owners_));
    ReadGlobalMap();
    JET_RETURN_IF_ERROR(ReadCatalog());
    PairDefinitions();
    JET_RETURN_IF_ERROR(ProbeTables());
    if (!global_sound_)
      plan_->rebuilt.push_back("rebuilt: global usage map from the tables' pages");
    for (TableProbe& probe : probes_) {
      if (unlisted_.count(probe.def.page)) continue;
      JET_RETURN_IF_ERROR(PlanTable(probe));
      if (salvage_ && probe.def.page == catalog_.definition.page) NoteUnlistedTables();
    }
    if (salvage_) JET_RETURN_IF_ERROR(RecoverTables());
    for (const TableRepair& t : plan_->tables) plan_->table_pages.push_back(t.table_page);
    std::sort(plan_->table_pages.begin(), plan_->table_pages.end());
    std::sort(plan_->skipped_tables.begin(), plan_->skipped_tables.end());
    JET_RETURN_IF_ERROR(CutRelationshipsToMissingTables());
    if (salvage_ && !plan_->losses.empty())
      JET_RETURN_IF_ERROR(PlanErrorTable(pager_, catalog_, plan_));
    return Status::Ok();
  }

 private:
  Status ReadCatalog();
  Status ReadCatalogOutsideItsMap();
  Status ReadCatalogRows(const std::vector<uint32_t>& pages);
  void ReadGlobalMap();
  uint32_t TableNamedByDefinition(uint32_t page);
  void PairDefinitions();
  uint32_t DefinitionAt(uint32_t tp) const;
  Status ProbeTables();
  void LoseDefinitionsSharingAMap();
  std::vector<IndexProbe> ProbeIndexes(const TableProbe& probe,
                                       std::map<uint32_t, uint32_t>* moved,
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
                                     const RowsFound& found, const IndexWitnesses& witnesses) const;
  bool RestoreFromEntry(const TableDef& def, const std::vector<IndexProbe>& indexes, uint32_t r,
                        TableRepair* t);
  void LoseContradictedRows(const TableDef& def, const std::vector<IndexProbe>& indexes,
                            const RowsFound& found,
                            const std::set<uint32_t>& lost, TableRepair* t);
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
  LossSink losses_;
  std::vector<uint32_t> table_pages_;
  Catalog catalog_;
  std::vector<uint32_t> owners_;   // per page, the table its header names (data pages)
  std::vector<bool> global_free_;  // per page, free by the global map
  bool global_sound_ = false;
  bool global_read_ = false;       // the global map could be read
  std::vector<TableProbe> probes_;
  std::set<uint32_t> lost_;                     // the current table's rows lost so far
  bool catalog_damaged_ = false;                // rows of the catalog could not be read
  std::vector<uint32_t> catalog_rows_dropped_;  // entries of tables outside the file
  // Tables whose catalog row the salvage's copy of the catalog leaves out:
  // recovered from their definitions like those whose row is unreadable.
  std::set<uint32_t> unlisted_;
  std::map<uint32_t, uint32_t> definition_at_;  // table page -> its definition, exchanged
};

// The catalog and the tables it lists. A salvage reads what it can of a
// damaged catalog: the rows that read, the tables they name inside the file.
Status Planner::ReadCatalog() {
  Status s = Catalog::Read(pager_, &catalog_);
  if (s.ok()) s = ReadCatalogOutsideItsMap();
  if (s.ok()) s = TablePagesOf(catalog_, pager_->page_count(), &table_pages_);
  if (s.ok() || !salvage_ || !s.IsDamage()) return s;
  catalog_damaged_ = true;
  catalog_ = Catalog{};
  JET_RETURN_IF_ERROR(ReadTableDef(pager_, kCatalogPage, &catalog_.definition));
  JET_RETURN_IF_ERROR(ReadCatalogRows(PagesNamedBy(kCatalogPage)));
  table_pages_ = {kCatalogPage};
  for (const CatalogEntry* e : catalog_.Tables(true)) {
    const uint32_t page = e->table_page();
    if (static_cast<uint32_t>(e->id) == page && page >= kCatalogPage &&
        page < pager_->page_count()) {
      table_pages_.push_back(page);
      continue;
    }
    // Its definition is gone with the end of the file: the entry goes too.
    catalog_rows_dropped_.push_back(e->row.ToU32());
    losses_.Lose(nullptr, e->name, SalvageLoss::kRowUnreadable,
                 "table left out with all its rows, its definition at " + DescribePage(page) +
                     " outside the file",
                 {}, 0);
  }
  std::sort(table_pages_.begin(), table_pages_.end());
  table_pages_.erase(std::unique(table_pages_.begin(), table_pages_.end()), table_pages_.end());
  return Status::Ok();
}

// Rows of the catalog on pages its map leaves out that its intact indexes
// name are the catalog's, as they are any table's (FindDataPages): the
// tables they list are read too, or the copy would name tables it lacks.
Status Planner::ReadCatalogOutsideItsMap() {
  TableProbe probe;
  JET_RETURN_IF_ERROR(ProbeTable(kCatalogPage, &probe));
  if (!probe.map_read) return Status::Ok();
  std::map<uint32_t, uint32_t> moved;
  std::vector<bool> repointed;
  const std::vector<IndexProbe> indexes = ProbeIndexes(probe, &moved, &repointed);
  const std::set<uint32_t> mapped(probe.mapped.begin(), probe.mapped.end());
  std::vector<uint32_t> outside;
  for (const auto& [page, rows] : RowsNamedByIntactIndexes(indexes))
    if (page < owners_.size() && owners_[page] == kCatalogPage && !mapped.count(page))
      outside.push_back(page);
  return ReadCatalogRows(outside);
}

// The catalog's rows that read, from `pages` (pages whose header names it).
Status Planner::ReadCatalogRows(const std::vector<uint32_t>& pages) {
  CatalogRowReader reader;
  JET_RETURN_IF_ERROR(reader.Init(pager_, &catalog_.definition));
  return ForEachRowOn(catalog_.definition, pages, [&](const LiveRow& row) {
    RowView view;
    CatalogEntry e;
    if (view.Decode(pager_->format(), catalog_.definition, row.data, row.size).ok() &&
        reader.Read(view, row.pointer, &e).ok())
      catalog_.entries.push_back(std::move(e));
  });
}

// When the catalog lost rows, a definition that no catalog row names and
// the global map does not give up becomes a table of the copy, named for
// its page, and the error table says so. (Healthy files keep definitions of
// tables long gone: without a loss in the catalog none is recovered.)
std::string Capitals(std::string name) {
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return name;
}

Status Planner::RecoverTables() {
  bool catalog_lossy = catalog_damaged_;
  for (const TableRepair& t : plan_->tables)
    if (t.table_page == catalog_.definition.page) catalog_lossy = catalog_lossy || t.lossy;
  if (!catalog_lossy) return Status::Ok();
  std::set<uint32_t> known;
  for (uint32_t p : table_pages_)
    if (!unlisted_.count(p)) known.insert(p);
  std::set<uint32_t> continued;  // pages a definition continues on
  std::vector<uint32_t> definitions;
  const Format& f = pager_->format();
  JET_RETURN_IF_ERROR(ForEachReadablePage(pager_, [&](uint32_t p, const PageRef& ref) {
    if (ref->data()[0] != static_cast<uint8_t>(PageType::kTableDef)) return;
    definitions.push_back(p);
    continued.insert(GetU32(ref->data() + f.tdef_next_page));
  }));
  std::set<uint32_t> lost;
  for (uint32_t p : definitions)
    if (!known.count(p) && !continued.count(p) && !(global_sound_ && global_free_[p]))
      lost.insert(p);
  const std::map<uint32_t, std::string> names =
      NamesFromCatalogIndexes(pager_, catalog_.definition, lost, NamesHeldBySystemTables());
  std::set<std::string> taken;  // names in capitals: the platform's names ignore case
  for (const CatalogEntry* e : catalog_.Tables(true))
    if (!unlisted_.count(e->table_page())) taken.insert(Capitals(e->name));
  for (uint32_t p : lost) {
    TableProbe probe;
    if (!ProbeTable(p, &probe).ok()) continue;
    const auto named = names.find(p);
    const bool from_index = named != names.end() && taken.insert(Capitals(named->second)).second;
    // Without a name in the index, a system table's columns say which it is.
    const std::string by_columns = from_index ? "" : SystemTableByColumns(probe.def);
    const bool from_columns = !by_columns.empty() && taken.insert(Capitals(by_columns)).second;
    probe.name = from_index     ? named->second
                 : from_columns ? by_columns
                                : "Recuperata_" + std::to_string(p);
    const std::optional<uint32_t> system_flags =
        from_index || from_columns ? SystemTableFlags(probe.name) : std::nullopt;
    probe.system = system_flags.has_value();
    losses_.Lose(nullptr, probe.name, SalvageLoss::kRowUnreadable,
                 "table recovered from its definition at " + DescribePage(p) + " as " + probe.name +
                     (from_index     ? ", the name the catalog's index holds"
                      : from_columns ? ", the system table its columns are"
                                     : "") +
                     (probe.system ? ", a system table" : "") + ": its catalog row is lost",
                 {}, 0);
    JET_RETURN_IF_ERROR(PlanTable(probe));
    JET_RETURN_IF_ERROR(
        PlanNewTable(pager_, catalog_, plan_, probe.name, p, system_flags.value_or(0)));
  }
  return Status::Ok();
}

// The tables of the catalog's rows the salvage leaves out (rows the
// indexes contradict, lost, or on pages it does not read): the copy's
// catalog would not list them.
void Planner::NoteUnlistedTables() {
  const TableRepair& catalog = plan_->tables.back();
  for (const CatalogEntry* e : catalog_.Tables(true)) {
    const uint32_t row = e->row.ToU32(), page = e->table_page();
    if (page == catalog_.definition.page || plan_->Skips(page)) continue;
    if (lost_.count(row) ||
        std::binary_search(catalog.dropped.begin(), catalog.dropped.end(), row) ||
        !std::binary_search(catalog.data_pages.begin(), catalog.data_pages.end(), e->row.page))
      unlisted_.insert(page);
  }
}

// Text the system tables the copy keeps hold (relationships, the
// navigation pane's objects, saved queries): names of tables among it,
// spelled as the operator spelled them.
std::vector<std::string> Planner::NamesHeldBySystemTables() {
  constexpr size_t kLongestName = 64;
  std::set<std::string> names;
  ValueDecoder decoder(pager_, pager_->header().code_page);
  for (const TableRepair& t : plan_->tables) {
    TableDef def;
    if (!t.system || t.table_page == catalog_.definition.page ||
        !ReadTableDefAs(pager_, t.table_page, t.definition_page, &def).ok())
      continue;
    const Status read = ForEachPlannedRow(pager_, def, &t, [&](RowPointer, const uint8_t* data,
                                                               size_t n) {
      RowView row;
      if (!row.Decode(pager_->format(), def, data, n).ok()) return Status::Ok();
      for (const ColumnDef& c : def.columns) {
        Field field;
        Value value;
        if (c.type() == ColumnType::kText && row.GetField(c, &field).ok() &&
            decoder.Decode(c, field, &value).ok() && value.kind == Value::Kind::kText &&
            !value.bytes.empty() && value.bytes.size() <= kLongestName)
          names.insert(value.bytes);
      }
      return Status::Ok();
    });
    (void)read;  // what cannot be read gives no names
  }
  return {names.begin(), names.end()};
}

// A relationship whose related table the copy lacks (left out, or listed
// by no catalog row) would name a table that is not there: the copy keeps
// its index as a plain one. No row depends on it.
Status Planner::CutRelationshipsToMissingTables() {
  const std::vector<uint32_t>& copied = plan_->table_pages;
  for (TableRepair& t : plan_->tables) {
    TableDef def;
    JET_RETURN_IF_ERROR(ReadTableDefAs(pager_, t.table_page, t.definition_page, &def));
    t.relationship_cut.assign(def.logical_indexes.size(), false);
    for (size_t i = 0; i < def.logical_indexes.size(); ++i) {
      const LogicalIndex& li = def.logical_indexes[i];
      if (!li.foreign() || li.rel_table_page == 0 ||
          std::binary_search(copied.begin(), copied.end(), li.rel_table_page))
        continue;
      t.relationship_cut[i] = true;
      plan_->rebuilt.push_back("rebuilt: index " + t.name + "." + li.name +
                               " kept without its relationship: the table at " +
                               DescribePage(li.rel_table_page) + " is not in the copy");
    }
  }
  return Status::Ok();
}

// The global map (bit set: page free) holds together when every page a
// table's map and header give to the table, and every definition page, is
// in use; otherwise the copy's is rebuilt from the tables' pages.
void Planner::ReadGlobalMap() {
  global_free_.assign(pager_->page_count(), false);
  UsageMap global;
  uint64_t past_end = 0;  // pages not yet there are free
  MappedPageOptions options;
  options.past_end = &past_end;
  global_sound_ = ReadUsageMap(pager_, RowPointer{kGlobalUsageMapPage, 0}, &global).ok() &&
                  ForEachMappedPage(
                      pager_, global,
                      [&](uint32_t p) {
                        if (p < global_free_.size()) global_free_[p] = true;
                        return Status::Ok();
                      },
                      options)
                      .ok();
  if (!global_sound_) global_free_.assign(pager_->page_count(), false);
  global_read_ = global_sound_;
}

// The table a definition's own structures name: the owner that the data
// pages its map lists and its index pages all give (0: none, or not one).
uint32_t Planner::TableNamedByDefinition(uint32_t page) {
  TableDef def;
  if (!ReadTableDef(pager_, page, &def).ok()) return 0;
  std::set<uint32_t> named;
  UsageMap map;
  if (ReadUsageMap(pager_, def.owned_map, &map).ok()) {
    // A map that cannot be followed to its end names what it named so far.
    const Status followed = ForEachMappedPage(pager_, map, [&](uint32_t p) {
      if (p < owners_.size() && owners_[p] != kNoDataPage && owners_[p] != kLongValueOwner)
        named.insert(owners_[p]);
      return Status::Ok();
    });
    (void)followed;
  }
  for (const PhysicalIndex& pi : def.physical_indexes) {
    PageRef ref;
    if (!pager_->Get(pi.root_page, &ref).ok()) continue;
    const uint8_t type = ref->data()[0];
    if (type == static_cast<uint8_t>(PageType::kIndexIntermediate) ||
        type == static_cast<uint8_t>(PageType::kIndexLeaf))
      named.insert(GetU32(ref->data() + pager_->format().data_owner));
  }
  return named.size() == 1 ? *named.begin() : 0;
}

// A definition is the table its pages name. When definitions of the
// catalog's tables sit on each other's pages (a misdirected write of whole
// pages), each is read for the table that its map's pages and index pages
// name, provided that pairs every table with exactly one definition. A
// pairing the evidence does not settle is a loss of the tables involved.
void Planner::PairDefinitions() {
  std::map<uint32_t, uint32_t> named;  // definition page -> the table it names
  const std::set<uint32_t> tables(table_pages_.begin(), table_pages_.end());
  for (uint32_t tp : table_pages_) {
    if (tp == kCatalogPage) continue;
    const uint32_t owner = TableNamedByDefinition(tp);
    if (owner != 0 && owner != tp) named[tp] = owner;
  }
  if (named.empty()) return;
  std::map<uint32_t, uint32_t> at;  // table page -> its definition
  bool settled = true;
  for (const auto& [page, owner] : named)
    settled = settled && tables.count(owner) && at.emplace(owner, page).second;
  // A table whose definition names nothing takes the one left over.
  for (const auto& [page, owner] : named)
    if (settled && !at.count(page) && !named.count(owner) && !at.count(owner))
      at.emplace(page, owner);
  std::set<uint32_t> moved_to, moved_from;
  for (const auto& [table, page] : at) {
    moved_to.insert(table);
    moved_from.insert(page);
  }
  if (settled && moved_to == moved_from) {
    definition_at_ = std::move(at);
    for (const auto& [table, page] : definition_at_)
      plan_->rebuilt.push_back("rebuilt: the definition of the table at " + DescribePage(table) +
                               " read from " + DescribePage(page) +
                               ", which its pages name: definition pages exchanged");
    return;
  }
  for (const auto& [page, owner] : named)
    losses_.Lose(nullptr, "at " + DescribePage(page), SalvageLoss::kRowUnreadable,
                 "its definition names the table at " + DescribePage(owner) +
                     ", and no pairing of definitions and tables holds",
                 {}, 0);
}

uint32_t Planner::DefinitionAt(uint32_t tp) const {
  auto it = definition_at_.find(tp);
  return it != definition_at_.end() ? it->second : 0;
}

// Each table's definition and map. A salvage leaves out a table whose
// definition cannot be read; the catalog it cannot do without.
Status Planner::ProbeTables() {
  std::map<uint32_t, const CatalogEntry*> entries;
  for (const CatalogEntry* e : catalog_.Tables(true)) entries[e->table_page()] = e;
  for (uint32_t tp : table_pages_) {
    TableProbe pr;
    auto it = entries.find(tp);
    pr.name = it != entries.end() ? it->second->name : "at " + DescribePage(tp);
    pr.system = it != entries.end() && it->second->is_system();
    Status def_read = ProbeTable(tp, &pr);
    if (!def_read.ok()) {
      // A compaction refuses the loss the plan names.
      if (!def_read.IsDamage() || tp == catalog_.definition.page) return def_read;
      plan_->skipped_tables.push_back(tp);
      losses_.Lose(nullptr, pr.name, SalvageLoss::kRowUnreadable,
                   "table left out with all its rows: " + def_read.message(), {},
                   pr.rows_weighed > 0 ? pr.rows_weighed : LiveRowsOf(tp));
      continue;
    }
    if (global_sound_) {
      if (tp < global_free_.size() && global_free_[tp]) global_sound_ = false;
      for (uint32_t p : pr.mapped)
        if (p < owners_.size() && owners_[p] == tp && global_free_[p]) global_sound_ = false;
    }
    probes_.push_back(std::move(pr));
  }
  LoseDefinitionsSharingAMap();
  return Status::Ok();
}

// The table's index trees, each entry weighed against the row it names;
// entries naming rows that were written to another page name them there
// (`moved`, `repointed`: FindMovedRows).
// Rows are looked for where they may be live: on pages the table's map
// names, or that the global map holds in use, or anywhere the table's pages
// name it when neither map can be read (a page given up holds an earlier
// version's rows, whose keys may well be the same).
std::vector<IndexProbe> Planner::ProbeIndexes(const TableProbe& probe,
                                              std::map<uint32_t, uint32_t>* moved,
                                              std::vector<bool>* repointed) {
  const TableDef& def = probe.def;
  std::vector<IndexProbe> indexes;
  for (const PhysicalIndex& pi : def.physical_indexes)
    indexes.push_back(ProbeIndex(pager_, def, pi));
  RowKeys keys(pager_, def);
  const std::set<uint32_t> mapped(probe.mapped.begin(), probe.mapped.end());
  std::vector<uint32_t> may_hold;
  for (uint32_t p : PagesNamedBy(def.page))
    if (mapped.count(p) || (global_read_ ? !global_free_[p] : !probe.map_read))
      may_hold.push_back(p);
  FindMovedRows(may_hold, pager_, &keys, &indexes, moved, repointed);
  return indexes;
}

// Every table has a usage map of its own: two definitions naming the same
// map row are one definition written over the other, and nothing tells
// which table lost its own. The rows of both are at stake.
void Planner::LoseDefinitionsSharingAMap() {
  std::map<uint32_t, uint32_t> by_map;  // map row -> the first table naming it
  for (const TableProbe& pr : probes_) {
    const RowPointer map = pr.def.owned_map;
    if (map.page == 0) continue;
    const auto [it, first] = by_map.emplace(map.ToU32(), pr.def.page);
    if (first) continue;
    losses_.Lose(nullptr, pr.name, SalvageLoss::kRowUnreadable,
                 "its definition names the usage map of the table at " + DescribePage(it->second) +
                     ": one definition was written over the other",
                 {}, LiveRowsOf(pr.def.page) + LiveRowsOf(it->second));
  }
}

// Data pages whose header names table `tp`, ascending.
std::vector<uint32_t> Planner::PagesNamedBy(uint32_t tp) const {
  std::vector<uint32_t> pages;
  for (uint32_t p = 1; p < owners_.size(); ++p)
    if (owners_[p] == tp) pages.push_back(p);
  return pages;
}

// Rows a table whose definition cannot be read leaves behind, as far as
// the slot tables of the pages whose header names it tell.
uint64_t Planner::LiveRowsOf(uint32_t tp) {
  uint64_t live = 0;
  for (uint32_t p : PagesNamedBy(tp)) {
    PageRef ref;
    DataPage dp;
    if (pager_->Get(p, &ref).ok() && DataPage::Decode(pager_->format(), *ref, &dp).ok())
      live += dp.LiveRows();
  }
  return live;
}

// The definition at `tp` and the pages its map marks. A salvage also
// weighs the definition against the rows it reads.
Status Planner::ProbeTable(uint32_t tp, TableProbe* pr) {
  JET_RETURN_IF_ERROR(ReadTableDefAs(pager_, tp, DefinitionAt(tp), &pr->def));
  if (salvage_) JET_RETURN_IF_ERROR(WeighDefinition(pr));
  UsageMap map;
  MappedPageOptions options;
  options.past_end = &pr->map_past_end;
  pr->map_read =
      ReadUsageMap(pager_, pr->def.owned_map, &map).ok() && ForEachMappedPage(
                                                                pager_, map,
                                                                [&](uint32_t p) {
                                                                  pr->mapped.push_back(p);
                                                                  return Status::Ok();
                                                                },
                                                                options)
                                                                .ok();
  if (!pr->map_read) pr->mapped.clear();
  return Status::Ok();
}

// Rows failing to hold together on one page are that page's damage; on
// most of a table's data pages, the one thing they have in common is the
// definition they are read through. Such a definition is damaged, and a
// row that happens to read through it is no evidence: none is kept.
Status Planner::WeighDefinition(TableProbe* pr) {
  const TableDef& def = pr->def;
  RowCheck check(pager_, def);
  std::set<uint32_t> with_rows, failing;
  std::string first;
  JET_RETURN_IF_ERROR(ForEachRowOn(def, PagesNamedBy(def.page), [&](const LiveRow& row) {
    ++pr->rows_weighed;
    with_rows.insert(row.pointer.page);
    RowView view;
    const Status s = check.Check(row.data, row.size, &view);
    if (s.ok() || !failing.insert(row.pointer.page).second) return;
    if (first.empty()) first = DescribeRow(row.pointer) + ": " + s.message();
  }));
  if (failing.size() < 2 || 2 * failing.size() <= with_rows.size()) return Status::Ok();
  return Status::Corrupt("its definition at " + DescribePage(def.page) +
                         " does not hold for its rows: rows on " + std::to_string(failing.size()) +
                         " of " + std::to_string(with_rows.size()) +
                         " data pages do not hold together under it (" + first + ")");
}

Status Planner::PlanTable(const TableProbe& probe) {
  const TableDef& def = probe.def;
  TableRepair t;
  t.table_page = def.page;
  t.name = probe.name;
  t.system = probe.system;
  t.definition_page = DefinitionAt(def.page);
  t.salvage = salvage_;
  t.rebuild_index.assign(def.physical_indexes.size(), false);
  lost_.clear();
  std::map<uint32_t, uint32_t> moved;
  std::vector<bool> repointed;
  std::vector<IndexProbe> indexes = ProbeIndexes(probe, &moved, &repointed);
  const NamedRows named = RowsNamedByIntactIndexes(indexes);
  JET_RETURN_IF_ERROR(PlanPages(probe, indexes, named, &t));
  RowsFound found;
  JET_RETURN_IF_ERROR(PlanRows(probe, indexes, named, &t, &found));
  PlanIndexes(probe, indexes, found, &t);
  NoteMovedRows(def, moved, repointed, &t);
  NoteAutonumberRaised(def, found, t);
  for (IndexProbe& ix : indexes) t.stored_keys.push_back(ix.unverified);
  if (salvage_ && def.page == catalog_.definition.page) {
    // The entries of the tables left out go with them.
    for (const CatalogEntry* e : catalog_.Tables(true))
      if (plan_->Skips(e->table_page())) t.dropped.push_back(e->row.ToU32());
    t.dropped.insert(t.dropped.end(), catalog_rows_dropped_.begin(), catalog_rows_dropped_.end());
  }
  if (salvage_) JET_RETURN_IF_ERROR(PlanSalvagedRows(pager_, def, plan_, &losses_, &t));
  NoteStoredKeysKept(def, indexes, t);
  losses_.EndTable(t);
  plan_->tables.push_back(std::move(t));
  return Status::Ok();
}

// A table's data pages: those the map names whose header names the table,
// those vouched for outside it, then what the map's damage and the pages
// that are not the table's cost.
Status Planner::PlanPages(const TableProbe& probe, const std::vector<IndexProbe>& indexes,
                          const NamedRows& named, TableRepair* t) {
  std::vector<uint32_t> missing;
  JET_RETURN_IF_ERROR(FindDataPages(probe, indexes, named, t, &missing));
  NoteMapRebuilt(probe, missing, t);
  LoseRowsOffTheTable(probe.def.page, indexes, t);
  LoseWrittenOverPages(probe.def, indexes, t);
  return LoseZeroedMapPages(probe, named, t);
}

// Entries of the intact indexes that hold the keys of rows on `page`.
size_t AgreeingEntriesOn(const std::vector<IndexProbe>& indexes, uint32_t page) {
  size_t agreeing = 0;
  for (const IndexProbe& ix : indexes)
    for (const EntryProbe& e : ix.entries)
      agreeing += ix.intact() && e.verdict == EntryVerdict::kAgrees &&
                  RowPointer::FromU32(e.row).page == page;
  return agreeing;
}

// A data page holding the very bytes of another of the table's pages, the
// pages holding more rows than the definition counts: one was written over
// the other. The rows are read once, from the page whose rows the intact
// indexes' keys hold (else the first); the other page's own rows are lost,
// never read twice.
void Planner::LoseWrittenOverPages(const TableDef& def, const std::vector<IndexProbe>& indexes,
                                   TableRepair* t) {
  PageCopies copies;
  std::set<uint32_t> lost;
  uint64_t held = 0;
  std::vector<std::pair<uint32_t, uint32_t>> twins;  // (page, the earlier page it copies)
  for (uint32_t p : t->data_pages) {
    PageRef ref;
    DataPage dp;
    if (!pager_->Get(p, &ref).ok() || !DataPage::Decode(pager_->format(), *ref, &dp).ok())
      continue;
    held += dp.LiveRows();
    if (const uint32_t original = copies.CopyOf(pager_, dp)) twins.emplace_back(p, original);
  }
  // Identical rows may fill identical pages in a sound table: a twin is a
  // copy only when the pages hold more rows than the definition counts
  // (system tables' counts run loose).
  if (t->system || held <= def.row_count) twins.clear();
  for (const auto& [p, original] : twins) {
    const bool copy_backed = AgreeingEntriesOn(indexes, p) > AgreeingEntriesOn(indexes, original);
    const uint32_t gone = copy_backed ? original : p, kept = copy_backed ? p : original;
    lost.insert(gone);
    losses_.Lose(t, t->name, SalvageLoss::kRowUnreadable,
                 DescribePage(gone) + " holds the same bytes as " + DescribePage(kept) +
                     ": one was written over the other, and its own rows are lost",
                 {}, 0);
  }
  std::erase_if(t->data_pages, [&](uint32_t p) { return lost.count(p) > 0; });
}

// The map is a hint: a page it lists whose header names another object is
// not the table's; a page whose header names the table but the map leaves
// out (`missing`) holds rows of the table only when something vouches for
// them (an intact index names a row there, or, without an intact index, the
// definition's row count is short of the map's rows by exactly theirs).
// Otherwise they are an earlier version's, left behind.
Status Planner::FindDataPages(const TableProbe& probe, const std::vector<IndexProbe>& indexes,
                              const NamedRows& named, TableRepair* t,
                              std::vector<uint32_t>* missing_out) {
  const uint32_t tp = probe.def.page;
  const bool any_intact =
      std::any_of(indexes.begin(), indexes.end(), [](const IndexProbe& ix) { return ix.intact(); });
  const std::set<uint32_t> mapped(probe.mapped.begin(), probe.mapped.end());
  std::vector<uint32_t> in_map, missing, unvouched;
  for (uint32_t p : PagesNamedBy(tp)) {
    if (mapped.count(p)) in_map.push_back(p);
    else if (named.count(p)) missing.push_back(p);
    else unvouched.push_back(p);
  }
  if (!unvouched.empty() && !any_intact && !probe.map_read) {
    // Nothing but the global map tells stale pages from the table's.
    for (uint32_t p : unvouched)
      if (!global_sound_ || !global_free_[p]) missing.push_back(p);
    std::sort(missing.begin(), missing.end());
    unvouched.clear();
  } else if (!unvouched.empty() && !any_intact) {
    // A page the global map gives up holds an earlier version's rows,
    // however well their count fits.
    const bool given_up = std::any_of(unvouched.begin(), unvouched.end(), [&](uint32_t p) {
      return global_read_ && global_free_[p];
    });
    uint64_t map_rows = 0, outside_rows = 0;
    JET_RETURN_IF_ERROR(CountRows(probe.def, in_map, &map_rows));
    JET_RETURN_IF_ERROR(CountRows(probe.def, unvouched, &outside_rows));
    if (!given_up && map_rows < probe.def.row_count &&
        map_rows + outside_rows == probe.def.row_count) {
      missing.insert(missing.end(), unvouched.begin(), unvouched.end());
      std::sort(missing.begin(), missing.end());
      unvouched.clear();
    }
  }
  if (salvage_) JET_RETURN_IF_ERROR(RecordStaleRows(probe.def, unvouched, t));
  std::merge(in_map.begin(), in_map.end(), missing.begin(), missing.end(),
             std::back_inserter(t->data_pages));
  *missing_out = std::move(missing);
  return Status::Ok();
}

// The map is rebuilt from page headers when it cannot be read, leaves out
// pages of the table, or lists a page of any other kind (another table's,
// an index page).
void Planner::NoteMapRebuilt(const TableProbe& probe, const std::vector<uint32_t>& missing,
                             TableRepair* t) {
  uint32_t foreign = 0;
  for (uint32_t p : probe.mapped)
    if (p < owners_.size() && owners_[p] != probe.def.page && owners_[p] != kLongValueOwner) {
      foreign = p;
      break;
    }
  if (probe.map_read && missing.empty() && foreign == 0) return;
  t->pages_from_headers = true;
  const std::string why = !probe.map_read ? "its map unreadable"
                          : !missing.empty()
                              ? DescribePage(missing.front()) + " missing from it"
                              : DescribePage(foreign) + " of another kind listed in it";
  plan_->rebuilt.push_back("rebuilt: usage map of table " + t->name + " from page headers, " + why);
}

// Rows an intact index names on a page that is no data page of the table.
void Planner::LoseRowsOffTheTable(uint32_t table_page, const std::vector<IndexProbe>& indexes,
                                  TableRepair* t) {
  std::map<uint32_t, std::vector<uint32_t>> elsewhere;
  for (const IndexProbe& ix : indexes) {
    if (!ix.intact()) continue;
    for (const EntryProbe& e : ix.by_row) {
      const uint32_t page = RowPointer::FromU32(e.row).page;
      if (page < owners_.size() && owners_[page] == table_page) continue;
      std::vector<uint32_t>& rows = elsewhere[page];
      if (rows.empty() || rows.back() != e.row) rows.push_back(e.row);
    }
  }
  for (const auto& [page, rows] : elsewhere) {
    std::vector<uint32_t> unique_rows = rows;
    std::sort(unique_rows.begin(), unique_rows.end());
    unique_rows.erase(std::unique(unique_rows.begin(), unique_rows.end()), unique_rows.end());
    for (uint32_t r : unique_rows)
      LoseRow(
          t, r,
          DescribePage(page) + " holds rows its indexes name but is not a data page of the table",
          SalvageLoss::kRowUnreadable);
  }
}

// A page the map lists that is all zeros now, unless the sound global map
// says it was given up: whatever rows it held are gone, and no index names
// them (those are losses of their own), nor perhaps anything else.
Status Planner::LoseZeroedMapPages(const TableProbe& probe, const NamedRows& named,
                                   TableRepair* t) {
  for (uint32_t p : probe.mapped) {
    if (p >= owners_.size() || owners_[p] != kNoDataPage || named.count(p) ||
        (global_sound_ && global_free_[p]))
      continue;
    PageRef ref;
    Status s = pager_->Get(p, &ref);
    if (!s.ok() && !s.IsDamage()) return s;
    if (!s.ok() ||
        std::any_of(ref->data(), ref->data() + ref->size(), [](uint8_t b) { return b != 0; }))
      continue;
    losses_.Lose(t, t->name, SalvageLoss::kRowUnreadable,
                 DescribePage(p) + " of the table's map is all zeros: any rows it held are lost",
                 {}, 0);
  }
  return Status::Ok();
}

// Each live row on `pages`, whatever else the walk meets there.
Status Planner::ForEachRowOn(const TableDef& def, const std::vector<uint32_t>& pages,
                             const std::function<void(const LiveRow&)>& fn) {
  if (pages.empty()) return Status::Ok();
  WalkObserver observer;
  observer.fault = [](const WalkFault&) { return Status::Ok(); };
  LiveRowWalk walk(pager_, &def, ForeignPage::kSkip, observer);
  JET_RETURN_IF_ERROR(walk.Init(pages));
  return walk.ForEach([&](const LiveRow& row) {
    fn(row);
    return Status::Ok();
  });
}

Status Planner::CountRows(const TableDef& def, const std::vector<uint32_t>& pages, uint64_t* rows) {
  return ForEachRowOn(def, pages, [rows](const LiveRow&) { ++*rows; });
}

// A salvage records the rows it leaves out on stale pages, bytes and all.
Status Planner::RecordStaleRows(const TableDef& def, const std::vector<uint32_t>& pages,
                                TableRepair* t) {
  return ForEachRowOn(def, pages, [&](const LiveRow& row) {
    plan_->losses.push_back(
        {SalvageLoss::kRowNoLongerLive, t->name,
         DescribeRow(row.pointer) +
             " left out: no longer live (outside the table's map, nothing vouches for it)",
         std::vector<uint8_t>(row.data, row.data + row.size), 0});
  });
}

// The live rows, read from the plan's data pages: a page or row that cannot
// be read, a row whose bytes do not hold together, a long value that cannot
// be read, and rows the definition counts that the pages do not hold (when
// the map cannot say which pages are the table's) are losses.
Status Planner::PlanRows(const TableProbe& probe, const std::vector<IndexProbe>& indexes,
                         const NamedRows& named, TableRepair* t, RowsFound* found) {
  const TableDef& def = probe.def;
  WalkObserver observer;
  observer.fault = [&](const WalkFault& fault) -> Status {
    if (fault.kind != WalkFault::Kind::kPageUnreadable) {
      LoseRow(t, fault.row.ToU32(), fault.status.message(), SalvageLoss::kRowUnreadable);
      return Status::Ok();
    }
    auto it = named.find(fault.row.page);
    if (it == named.end()) {
      losses_.Lose(t, t->name, SalvageLoss::kRowUnreadable,
                   fault.status.message() + "; no index names a row on it", {}, 0);
      return Status::Ok();
    }
    for (uint32_t r : it->second)
      LoseRow(t, r, fault.status.message(), SalvageLoss::kRowUnreadable);
    return Status::Ok();
  };
  LiveRowWalk walk(pager_, &def, ForeignPage::kSkip, observer);
  JET_RETURN_IF_ERROR(walk.Init(t->data_pages));
  std::vector<const ColumnDef*> long_values;
  for (const ColumnDef& c : def.columns)
    if (c.is_long_value()) long_values.push_back(&c);
  RowCheck check(pager_, def);
  std::string value;
  JET_RETURN_IF_ERROR(walk.ForEach([&](const LiveRow& row) {
    const uint32_t at = row.pointer.ToU32();
    found->live.push_back(at);
    // Every value must be there: a row is kept whole or not at all.
    RowView view;
    Status s = check.Check(row.data, row.size, &view);
    if (s.ok() && row.size > MaxRowSize(pager_->format()))
      s = Status::Corrupt("row of " + std::to_string(row.size) + " bytes cannot be placed");
    if (!s.ok()) {
      if (!s.IsDamage()) return s;
      found->damaged.push_back(at);
      t->dropped.push_back(at);
      losses_.Lose(t, t->name, SalvageLoss::kRowUndecodable,
                   DescribeRow(row.pointer) + " left out: " + s.message() + EntryKeys(indexes, at),
                   {row.data, row.size}, 1);
      return Status::Ok();
    }
    int64_t autonumber = 0;
    NoteAutonumber(def, view, &autonumber);
    if (autonumber > static_cast<int64_t>(def.autonumber))
      found->beyond_counter.emplace_back(at, autonumber);
    for (const ColumnDef* c : long_values) {
      Field f;
      s = view.GetField(*c, &f);
      if (s.ok() && !f.is_null && f.size >= kLongValueRefSize)
        s = ReadLongValue(pager_, f.data, f.size, &value);
      if (s.ok()) continue;
      if (!s.IsDamage()) return s;
      // A salvage keeps the row with that value null; a compaction cannot.
      t->nulled.push_back({at, c->number});
      losses_.Lose(
          t, t->name, SalvageLoss::kValueLost,
          DescribeRow(row.pointer) + " kept with column " + c->name + " null: " + s.message(),
          {row.data, row.size}, salvage_ ? 0 : 1);
      if (!salvage_) break;
    }
    return Status::Ok();
  }));
  std::sort(found->live.begin(), found->live.end());
  std::sort(found->damaged.begin(), found->damaged.end());
  std::sort(found->beyond_counter.begin(), found->beyond_counter.end());
  const uint64_t read = found->live.size();
  // A system table's count runs high in healthy files, but no healthy map
  // marks pages past the end: short of the count there, rows went with them.
  if ((!probe.map_read || probe.map_past_end > 0) && read < def.row_count)
    losses_.Lose(t, t->name, SalvageLoss::kRowUnreadable,
                 "the definition counts " + std::to_string(def.row_count) +
                     " rows, its pages hold " + std::to_string(read) +
                     ": rows missing with the pages of its map",
                 {}, def.row_count - read);
  // Pages read from their headers rather than the map, and nothing lost
  // so far: the definition's count is the witness that no rows went missing.
  else if (t->pages_from_headers && !t->lossy && read < def.row_count)
    losses_.Lose(t, t->name, SalvageLoss::kRowUnreadable,
                 "the definition counts " + std::to_string(def.row_count) +
                     " rows, the pages whose header names the table hold " +
                     std::to_string(read) + ": rows missing",
                 {}, def.row_count - read);
  return Status::Ok();
}

// The writer records the largest autonumber value the copy's rows hold, as
// the platform does: above the counter only where a kept row holds it.
void Planner::NoteAutonumberRaised(const TableDef& def, const RowsFound& found,
                                   const TableRepair& t) {
  int64_t largest = 0;
  for (const auto& [row, value] : found.beyond_counter) {
    const bool restored = std::any_of(t.restored.begin(), t.restored.end(),
                                      [r = row](const TableRepair::Restored& v) { return v.row == r; });
    if (!lost_.count(row) && !restored &&
        std::find(t.dropped.begin(), t.dropped.end(), row) == t.dropped.end())
      largest = std::max(largest, value);
  }
  if (largest > 0)
    plan_->rebuilt.push_back("rebuilt: autonumber value of table " + t.name + " from its rows (" +
                             std::to_string(def.autonumber) + ", its column holds " +
                             std::to_string(largest) + ")");
}

// The summary names every index of the copy that holds keys as the
// source stored them where the encoder does not reproduce them: rebuilt
// with them, or copied whole over a key computed otherwise.
void Planner::NoteStoredKeysKept(const TableDef& def, const std::vector<IndexProbe>& indexes,
                                 const TableRepair& t) {
  size_t copied = 0;  // the index's number in the copy's definition
  for (size_t i = 0; i < indexes.size(); ++i) {
    if (!t.index_left_out.empty() && t.index_left_out[i]) continue;
    const IndexProbe& ix = indexes[i];
    const bool rebuilt = t.rebuild_index[copied++];
    if (ix.unverified.empty() || !(rebuilt || ix.unverified_differ)) continue;
    plan_->rebuilt.push_back("kept: " + std::to_string(ix.unverified.size()) + " keys of index " +
                             def.IndexName(t.name, i) + " as the source stores them: " +
                             ix.unverified_why);
  }
}

// A row lost: a compaction refuses, a salvage leaves it out and says why.
// An index whose entries named rows where they no longer are is rebuilt
// from the rows, which are where the pages holding them say.
void Planner::NoteMovedRows(const TableDef& def, const std::map<uint32_t, uint32_t>& moved,
                            const std::vector<bool>& repointed, TableRepair* t) {
  if (moved.empty()) return;
  const auto& [named, holding] = *moved.begin();
  for (size_t i = 0; i < repointed.size(); ++i) {
    if (!repointed[i] || t->rebuild_index[i]) continue;
    t->rebuild_index[i] = true;
    plan_->rebuilt.push_back("rebuilt: index " + def.IndexName(t->name, i) +
                             " from rows, its entries name the rows of " + DescribePage(named) +
                             " where " + DescribePage(holding) + " holds them");
  }
}

void Planner::LoseRow(TableRepair* t, uint32_t row, const std::string& why,
                      SalvageLoss::Code code) {
  if (!lost_.insert(row).second) return;
  losses_.Lose(t, t->name, code, DescribeRow(RowPointer::FromU32(row)) + " lost: " + why, {}, 1);
}

// "; entries: PrimaryKey 7f80000001..." for a row left out, so that a
// salvage's error table keeps the key values its indexes held.
std::string Planner::EntryKeys(const std::vector<IndexProbe>& indexes, uint32_t row) const {
  std::string out;
  for (const IndexProbe& ix : indexes) {
    auto it = ix.differing_keys.find(row);
    if (it == ix.differing_keys.end()) continue;
    out += out.empty() ? "; its index entries hold keys " : ", ";
    out += Hex(it->second);
  }
  return out;
}

// Each index against the rows. A tree that cannot be walked in key order,
// or names a row twice, is rebuilt. Otherwise its entries that disagree
// with their rows (a key not the row's, a row not there) and the live rows
// it leaves out are weighed against the table's other indexes: when the
// others back the rows, or, where none speaks, the disagreeing entries sit
// on one index page while their rows lie on several data pages, the index
// is the damaged side and is rebuilt. Else the rows are: each is a loss.
void Planner::PlanIndexes(const TableProbe& probe, const std::vector<IndexProbe>& indexes,
                          const RowsFound& found, TableRepair* t) {
  const TableDef& def = probe.def;
  const IndexWitnesses witnesses(def, indexes, found);
  std::set<uint32_t> lost;
  for (size_t i = 0; i < indexes.size(); ++i) {
    const IndexProbe& ix = indexes[i];
    auto rebuild = [&](const std::string& why) {
      t->rebuild_index[i] = true;
      plan_->rebuilt.push_back("rebuilt: index " + def.IndexName(t->name, i) + " from rows, " +
                               why);
    };
    if (!ix.intact()) {
      rebuild(ix.walk.message());
      continue;
    }
    const IndexDisagreement d = FindDisagreement(def, i, ix, found, witnesses);
    if (d.bad.empty() && d.missed.empty()) continue;
    bool backed = false, contradicted = false;
    witnesses.Weigh(i, d, &backed, &contradicted);
    // One index page against rows on several data pages points at the
    // page, but only while some of its entries hold: when none does, a
    // definition that reads the rows wrongly says the same.
    const bool index_page_common = d.leaves.size() == 1 && d.data_pages.size() > 1 &&
                                   d.missed.empty() && d.bad.size() < ix.by_row.size();
    if (!contradicted && (backed || index_page_common)) {
      rebuild(d.first);
      continue;
    }
    lost.insert(d.bad.begin(), d.bad.end());
    lost.insert(d.missed.begin(), d.missed.end());
  }
  LoseContradictedRows(def, indexes, found, lost, t);
}

// The entries of index `i` that disagree with their rows, and the live rows
// it leaves out, with the pages they sit on.
IndexDisagreement Planner::FindDisagreement(const TableDef& def, size_t i, const IndexProbe& ix,
                                            const RowsFound& found,
                                            const IndexWitnesses& witnesses) const {
  IndexDisagreement d;
  for (const EntryProbe& e : ix.by_row) {
    if (found.Damaged(e.row) || lost_.count(e.row) || !witnesses.Differs(i, e.row)) continue;
    d.bad.push_back(e.row);
    d.leaves.insert(e.leaf);
    d.data_pages.insert(RowPointer::FromU32(e.row).page);
    if (d.first.empty())
      d.first = found.Live(e.row)
                    ? "entry for " + DescribeRow(RowPointer::FromU32(e.row)) +
                          " does not hold the row's key"
                    : DescribeRow(RowPointer::FromU32(e.row)) + " named, not a live row";
  }
  if (!def.physical_indexes[i].ignore_nulls())
    for (uint32_t r : found.live)
      if (!found.Damaged(r) && !ix.Find(r)) d.missed.push_back(r);
  if (d.first.empty() && !d.missed.empty())
    d.first = "live " + DescribeRow(RowPointer::FromU32(d.missed.front())) + " has no entry";
  return d;
}

// A salvage keeps a row that one index alone contradicts, on one number,
// with the number that index's entry holds: the key gives a number back
// exactly, and nothing else speaks against the row.
bool Planner::RestoreFromEntry(const TableDef& def, const std::vector<IndexProbe>& indexes,
                               uint32_t r, TableRepair* t) {
  const IndexProbe* against = nullptr;
  size_t index = 0;
  for (size_t i = 0; i < indexes.size(); ++i) {
    if (!indexes[i].differing_keys.count(r)) continue;
    if (against) return false;
    against = &indexes[i];
    index = i;
  }
  const PhysicalIndex& pi = def.physical_indexes[index];
  if (!against || pi.columns.size() != 1) return false;
  const ColumnDef* col = def.ColumnByNumber(pi.columns[0].column_number);
  RowLocation loc;
  RowView row;
  Field field;
  TableRepair::Restored restored{r, 0, {}};
  if (!col || !col->fixed() || !IsSimpleKeyType(col->type()) ||
      col->type() == ColumnType::kBoolean ||
      !DecodeSimpleKey(col->type(), pi.columns[0].ascending(), against->differing_keys.at(r),
                       &restored.bytes)
           .ok() ||
      !FetchRow(pager_, RowPointer::FromU32(r), &loc).ok() ||
      !row.Decode(pager_->format(), def, loc.data(), loc.size()).ok() ||
      !row.GetField(*col, &field).ok() || field.is_null || field.size != restored.bytes.size())
    return false;
  restored.offset = static_cast<size_t>(field.data - loc.data());
  t->restored.push_back(std::move(restored));
  losses_.Lose(t, t->name, SalvageLoss::kValueFromIndex,
               DescribeRow(RowPointer::FromU32(r)) + " kept with column " + col->name +
                   " as index " + def.IndexName(t->name, index) +
                   " holds it: the row's value is contradicted by its entry",
               {loc.data(), loc.size()}, 0);
  return true;
}

// Rows the indexes contradict: a loss each, with the keys their entries hold.
void Planner::LoseContradictedRows(const TableDef& def, const std::vector<IndexProbe>& indexes,
                                   const RowsFound& found, const std::set<uint32_t>& lost,
                                   TableRepair* t) {
  for (uint32_t r : lost) {
    if (lost_.count(r)) continue;
    if (salvage_ && found.Live(r) && RestoreFromEntry(def, indexes, r, t)) continue;
    const std::string what = "contradicted by the table's indexes" + EntryKeys(indexes, r);
    if (!found.Live(r)) {
      LoseRow(t, r, "named by the table's indexes, not a live row" + EntryKeys(indexes, r),
              SalvageLoss::kRowUnreadable);
      continue;
    }
    t->dropped.push_back(r);
    RowLocation loc;
    const bool read = FetchRow(pager_, RowPointer::FromU32(r), &loc).ok();
    losses_.Lose(
        t, t->name, SalvageLoss::kRowUndecodable,
        DescribeRow(RowPointer::FromU32(r)) + " left out: " + what,
        read ? std::span<const uint8_t>(loc.data(), loc.size()) : std::span<const uint8_t>{}, 1);
  }
}

}  // namespace

Status PlanRepair(Pager* pager, RepairPlan* plan, RepairMode mode) {
  return Planner(pager, plan, mode).Run();
}

Status ForEachPlannedRow(Pager* pager, const TableDef& table, const TableRepair* repair,
                         const LiveRowFn& fn) {
  if (!repair || !repair->changed()) return ForEachRowInWriteOrder(pager, table, fn);
  WalkObserver observer;
  // A salvage has listed what the walk cannot read among its losses.
  if (repair->salvage) observer.fault = [](const WalkFault&) { return Status::Ok(); };
  LiveRowWalk walk(pager, &table, ForeignPage::kSkip, observer);
  JET_RETURN_IF_ERROR(walk.Init(repair->data_pages));
  std::vector<uint16_t> nulled;
  std::vector<uint8_t> changed;
  JET_RETURN_IF_ERROR(walk.ForEach([&](const LiveRow& row) {
    const uint32_t at = row.pointer.ToU32();
    if (std::binary_search(repair->dropped.begin(), repair->dropped.end(), at)) return Status::Ok();
    nulled.clear();
    for (auto it = std::lower_bound(repair->nulled.begin(), repair->nulled.end(),
                                    std::make_pair(at, uint16_t{0}));
         it != repair->nulled.end() && it->first == at; ++it)
      nulled.push_back(it->second);
    auto restored = std::lower_bound(
        repair->restored.begin(), repair->restored.end(), at,
        [](const TableRepair::Restored& v, uint32_t r) { return v.row < r; });
    const bool restore = restored != repair->restored.end() && restored->row == at;
    if (nulled.empty() && !restore) return fn(row.pointer, row.data, row.size);
    if (nulled.empty()) changed.assign(row.data, row.data + row.size);
    else JET_RETURN_IF_ERROR(RowWithNulls(pager->format(), table, row.data, row.size, nulled, &changed));
    // Fixed columns keep their offsets when variable values go null.
    for (; restore && restored != repair->restored.end() && restored->row == at; ++restored)
      std::copy(restored->bytes.begin(), restored->bytes.end(),
                changed.begin() + static_cast<std::ptrdiff_t>(restored->offset));
    return fn(row.pointer, changed.data(), changed.size());
  }));
  for (size_t k = 0; k < repair->added.size(); ++k)
    JET_RETURN_IF_ERROR(fn(RowPointer{0, static_cast<uint8_t>(k)}, repair->added[k].data(),
                           repair->added[k].size()));
  return Status::Ok();
}

namespace {

// The stored keys kept for physical index `index` of the copy's definition
// (the source's, but the indexes left out), or null.
const StoredKeys* StoredKeysOf(const TableRepair& repair, size_t index) {
  for (size_t i = 0; i < repair.stored_keys.size(); ++i) {
    if (i < repair.index_left_out.size() && repair.index_left_out[i]) continue;
    if (index-- == 0) return &repair.stored_keys[i];
  }
  return nullptr;
}

}  // namespace

Status ForEachRebuiltEntry(Pager* pager, const TableDef& table, const TableRepair& repair,
                           size_t index,
                           const std::function<Status(std::span<const uint8_t>, RowPointer)>& fn) {
  const PhysicalIndex& pi = table.physical_indexes[index];
  IndexKeyer keyer(pager, table, pi, table.IndexName(repair.name, index),
                   StoredKeysOf(repair, index));
  JET_RETURN_IF_ERROR(keyer.Init());
  std::vector<uint8_t> key;
  return ForEachPlannedRow(pager, table, &repair, [&](RowPointer p, const uint8_t* data, size_t n) {
    RowView row;
    JET_RETURN_IF_ERROR(row.Decode(pager->format(), table, data, n));
    bool all_null = false;
    JET_RETURN_IF_ERROR(keyer.Key(p, row, &key, &all_null));
    if (pi.ignore_nulls() && all_null) return Status::Ok();
    return fn(key, p);
  });
}

Status ForEachPlannedEntry(Pager* pager, const TableDef& table, const TableRepair* repair,
                           size_t index,
                           const std::function<Status(std::span<const uint8_t>, RowPointer)>& fn) {
  if (repair && repair->rebuild_index[index])
    return ForEachRebuiltEntry(pager, table, *repair, index, fn);
  IndexWalker walker = WalkIndex(
      pager, table.page, table.physical_indexes[index].root_page,
      "index " + std::to_string(index) + " of table at page " + std::to_string(table.page));
  for (;;) {
    IndexEntry e;
    bool done = false;
    JET_RETURN_IF_ERROR(walker.Next(&e, &done));
    if (done) return Status::Ok();
    // A salvage copies an index as stored without the rows it leaves out.
    if (repair && std::binary_search(repair->dropped.begin(), repair->dropped.end(), e.row.ToU32()))
      continue;
    JET_RETURN_IF_ERROR(fn(e.key, e.row));
  }
}

}  // namespace jet
