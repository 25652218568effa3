#include "jet/repair/evidence.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "jet/base/coding.h"
#include "jet/base/text.h"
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
#include "jet/read/row_key.h"
#include "jet/read/table_def_reader.h"
#include "jet/read/usage_map_reader.h"
#include "jet/read/value.h"
#include "jet/write/table_layout.h"

namespace jet::repair {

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

std::string Hex(std::span<const uint8_t> bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

namespace {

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

// An entry whose key the encoder computes otherwise, with the characters
// of its row's key.
struct DifferingEntry {
  size_t entry;
  std::set<uint32_t> chars;
  std::vector<uint8_t> stored;
  bool numbers_differ = false;  // the key's leading numbers are not the row's
};

// Whether the key's leading columns of simple types (numbers, dates: no
// sort order involved) encode to the stored key's first bytes: where they
// do not, the difference is none of the text tables'.
bool LeadingNumbersAgree(const RowKeyer& keyer, const PhysicalIndex& pi,
                         std::span<const uint8_t> stored) {
  std::vector<uint8_t> prefix;
  for (size_t k = 0; k < keyer.columns().size(); ++k) {
    const ColumnDef* col = keyer.columns()[k];
    if (!IsSimpleKeyType(col->type()) ||
        !AppendSimpleKey(col->type(), pi.columns[k].ascending(), keyer.fields()[k], &prefix).ok())
      break;
  }
  return prefix.size() <= stored.size() && std::equal(prefix.begin(), prefix.end(), stored.begin());
}

// A differing entry says nothing of its row when its key holds a character
// no agreeing entry of the index shows: the encoder's tables may be what is
// wrong. Jet 4's general sort order is the platform's own table (the
// reference): a key it gives otherwise is no ignorance of ours.
void SetAsideUnconfirmed(const Format& f, const std::vector<KeyColumn>& key_columns,
                         const std::set<uint32_t>& confirmed,
                         std::vector<DifferingEntry>* differing, IndexProbe* probe) {
  const bool reference =
      f.IsJet4() && std::all_of(key_columns.begin(), key_columns.end(), [](const KeyColumn& c) {
        return c.type != ColumnType::kText || c.sort_order == kGeneralSortOrder;
      });
  for (DifferingEntry& d : *differing) {
    if (reference) break;
    auto unconfirmed = std::find_if(d.chars.begin(), d.chars.end(),
                                    [&](uint32_t ch) { return !confirmed.count(ch); });
    if (unconfirmed == d.chars.end() || d.numbers_differ) continue;
    EntryProbe& entry = probe->entries[d.entry];
    entry.verdict = EntryVerdict::kUnknown;
    probe->unverified_differ = true;
    probe->differing_keys.erase(entry.row);
    probe->unverified[entry.row] = std::move(d.stored);
    if (probe->unverified_why.empty())
      probe->unverified_why = "the key computed from the character " +
                              DescribeChar(f, *unconfirmed) +
                              " is not the stored one, and no other entry confirms it";
  }
}

// The entries by row; a tree naming a row twice does not hold together.
void IndexByRow(IndexProbe* probe) {
  probe->by_row = probe->entries;
  std::sort(probe->by_row.begin(), probe->by_row.end(),
            [](const EntryProbe& a, const EntryProbe& b) { return a.row < b.row; });
  if (probe->walk.ok()) {
    auto twice =
        std::adjacent_find(probe->by_row.begin(), probe->by_row.end(),
                           [](const EntryProbe& a, const EntryProbe& b) { return a.row == b.row; });
    if (twice != probe->by_row.end())
      probe->walk = Status::Corrupt(DescribeRow(RowPointer::FromU32(twice->row)) + " named twice");
  }
  if (!probe->walk.ok()) probe->unverified.clear();
}

}  // namespace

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
  const Format& f = pager->format();
  RowKeyer keyer(f, pager->header(), def, pi);
  uint16_t missing = 0;
  const bool keyable = keyer.Init(&missing) && !keyer.columns().empty();
  const std::vector<const ColumnDef*>& columns = keyer.columns();
  const std::vector<Field>& fields = keyer.fields();
  std::vector<uint8_t> key;
  std::set<uint32_t> confirmed;  // characters of entries whose keys agree
  std::vector<DifferingEntry> differing;
  IndexProbe probe;
  for (;;) {
    IndexEntry e;
    bool done = false;
    probe.walk = walker.Next(&e, &done);
    if (!probe.walk.ok() || done) break;
    EntryProbe entry{e.row.ToU32(), leaf, EntryVerdict::kUnknown};
    RowLocation loc;
    RowView row;
    const bool read = FetchRow(pager, e.row, &loc).ok() &&
                      row.Decode(f, def, loc.data(), loc.size()).ok() && keyer.Fields(row).ok();
    key.clear();
    if (!read) {
      entry.verdict = EntryVerdict::kDiffers;
    } else if (!keyable) {
    } else if (Status s = keyer.Key(&key); !s.ok()) {
      probe.unverified[entry.row].assign(e.key.begin(), e.key.end());
      if (probe.unverified_why.empty()) probe.unverified_why = s.message();
    } else if (std::equal(key.begin(), key.end(), e.key.begin(), e.key.end())) {
      entry.verdict = EntryVerdict::kAgrees;
      KeyTextChars(f, columns, fields, &confirmed);
    } else {
      entry.verdict = EntryVerdict::kDiffers;
      DifferingEntry d{probe.entries.size(), {}, std::vector<uint8_t>(e.key.begin(), e.key.end()),
                       !LeadingNumbersAgree(keyer, pi, e.key)};
      KeyTextChars(f, columns, fields, &d.chars);
      differing.push_back(std::move(d));
    }
    if (entry.verdict == EntryVerdict::kDiffers)
      probe.differing_keys[entry.row].assign(e.key.begin(), e.key.end());
    probe.entries.push_back(entry);
  }
  SetAsideUnconfirmed(f, keyer.key_columns(), confirmed, &differing, &probe);
  IndexByRow(&probe);
  return probe;
}

NamedRows RowsNamedByIntactIndexes(const std::vector<IndexProbe>& indexes) {
  NamedRows named;
  for (const IndexProbe& ix : indexes)
    if (ix.intact())
      for (const EntryProbe& e : ix.entries) named[RowPointer::FromU32(e.row).page].insert(e.row);
  return named;
}

// A page the intact indexes name whose entries all differ from its rows,
// and a data page of the table holding, row for row, exactly the rows
// those entries key: the rows were written to another page (pages
// exchanged, a page written to the wrong place). Entries are pointed at
// where the rows are, and agree; `moved` gets (page named, page holding).
void FindMovedRows(const std::vector<uint32_t>& table_pages, Pager* pager, RowKeys* keys,
                   std::vector<IndexProbe>* indexes, std::map<uint32_t, uint32_t>* moved,
                   std::vector<bool>* repointed) {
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
  // Pages holding a row whose key is the one sought, by (index, row
  // number): built once per pair sought, so that finding where a page's
  // rows went costs a pass over the table's pages, not one per page.
  std::map<std::pair<size_t, uint8_t>, std::multimap<std::vector<uint8_t>, uint32_t>> holding;
  auto pages_holding = [&](size_t i, uint8_t row) -> const auto& {
    auto [it, fresh] = holding.try_emplace({i, row});
    std::vector<uint8_t> key;
    if (fresh)
      for (uint32_t x : table_pages)
        if (keys->Key(i, RowPointer{x, row}.ToU32(), &key)) it->second.emplace(key, x);
    return it->second;
  };
  std::set<uint32_t> taken;
  std::vector<uint8_t> want, key;
  for (const auto& [page, entries] : named) {
    std::set<uint8_t> rows;
    for (const auto& [row, i, stored] : entries) rows.insert(row);
    const auto& [first_row, first_index, first_stored] = entries.front();
    if (first_stored) want = *first_stored;
    else if (!keys->Key(first_index, RowPointer{page, first_row}.ToU32(), &want)) continue;
    const auto& candidates = pages_holding(first_index, first_row);
    for (auto [at, last] = candidates.equal_range(want); at != last; ++at) {
      const uint32_t x = at->second;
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

}  // namespace jet::repair
