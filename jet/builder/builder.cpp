#include "jet/builder/builder.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "jet/base/coding.h"
#include "jet/base/text.h"
#include "jet/builder/builder_keys.h"
#include "jet/format/data_page.h"
#include "jet/format/header.h"
#include "jet/format/index_page.h"
#include "jet/format/long_value.h"
#include "jet/format/row.h"
#include "jet/format/table_def.h"
#include "jet/format/usage_map.h"
#include "jet/read/catalog.h"
#include "jet/read/value.h"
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

constexpr uint32_t kFirstUserPage = 6;  // after the four system definitions
// Every database is dated the same day, so that a recipe gives the same bytes.
constexpr double kBuildDate = DayNumber(std::chrono::year{2026} / 1 / 1) + 0.5;  // noon
constexpr int32_t kTablesContainer = 0x0f000001;
constexpr int32_t kDatabasesContainer = 0x0f000002;
constexpr int32_t kRelationshipsContainer = 0x0f000003;
constexpr int32_t kRootContainer = 0x0f000000;
constexpr int32_t kDatabaseObject = 0x10000000;
constexpr int16_t kObjectTypeContainer = 3;
constexpr int16_t kObjectTypeDatabase = 2;
constexpr uint32_t kSystemObjectFlags = 0x80000000u;

// ------------------------------------------------------------ random values

uint64_t Mix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

class Rng {
 public:
  explicit Rng(uint64_t seed) : s_(seed) {}
  uint64_t Next() { return Mix(s_++ * 0x2545f4914f6cdd1dull); }
  uint64_t Below(uint64_t n) { return n ? Next() % n : 0; }
  double Unit() { return static_cast<double>(Next() >> 11) / 9007199254740992.0; }

 private:
  uint64_t s_;
};

constexpr char kAlnum[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 ";
// Generated dates: days kFirstDate up to (not including) kLastDate.
constexpr int32_t kFirstDate = DayNumber(std::chrono::year{1950} / 1 / 1);
constexpr int32_t kLastDate = DayNumber(std::chrono::year{2049} / 12 / 31);
// Accented letters of Latin-1 (U+00C0..U+00FF but the two signs).
bool Latin1Letter(uint32_t cp) { return cp >= 0xc0 && cp <= 0xff && cp != 0xd7 && cp != 0xf7; }

void GenerateText(Rng& rng, TextChars chars, uint32_t n, std::string* out) {
  out->clear();
  for (uint32_t i = 0; i < n; ++i) {
    switch (chars) {
      case TextChars::kAlnum: out->push_back(kAlnum[rng.Below(sizeof kAlnum - 1)]); break;
      case TextChars::kAscii: out->push_back(static_cast<char>(0x20 + rng.Below(95))); break;
      case TextChars::kLatin1: {
        uint32_t cp;
        if (rng.Below(4) == 0) {
          do cp = static_cast<uint32_t>(0xc0 + rng.Below(64));
          while (!Latin1Letter(cp));
        } else {
          cp = static_cast<uint32_t>(0x20 + rng.Below(95));
        }
        AppendUtf8(cp, out);
        break;
      }
    }
  }
}

// A value of a type of fixed size (and booleans).
void GenerateFixed(Rng& rng, const RecipeColumn& c, Value* v) {
  switch (c.type) {
    case ColumnType::kBoolean:
      v->kind = Value::Kind::kBoolean;
      v->boolean = rng.Next() & 1;
      return;
    case ColumnType::kByte:
      v->kind = Value::Kind::kInteger;
      v->integer = static_cast<int64_t>(rng.Below(256));
      return;
    case ColumnType::kInteger:
      v->kind = Value::Kind::kInteger;
      v->integer = static_cast<int16_t>(rng.Next());
      return;
    case ColumnType::kLong:
      v->kind = Value::Kind::kInteger;
      v->integer = static_cast<int32_t>(rng.Next());
      return;
    case ColumnType::kCurrency:
      v->kind = Value::Kind::kCurrency;
      v->integer = static_cast<int64_t>(rng.Below(2000000000000ull)) - 1000000000000ll;
      return;
    case ColumnType::kSingle:
      v->kind = Value::Kind::kSingle;
      // Halves: their shortest decimal form has no rounding tie.
      v->single = static_cast<float>(static_cast<int64_t>(rng.Below(4000001)) - 2000000) / 2.0f;
      return;
    case ColumnType::kDouble:
      v->kind = Value::Kind::kDouble;
      v->real =
          static_cast<double>(static_cast<int64_t>(rng.Below(2000000000001ull)) - 1000000000000ll) /
          1024.0;
      return;
    case ColumnType::kDateTime:
      // Whole seconds between 1950 and 2049.
      v->kind = Value::Kind::kDateTime;
      v->real = kFirstDate +
                static_cast<double>(rng.Below(static_cast<uint64_t>(kLastDate - kFirstDate))) +
                static_cast<double>(rng.Below(86400)) / 86400.0;
      return;
    case ColumnType::kGuid:
      v->kind = Value::Kind::kGuid;
      v->bytes.resize(16);
      for (auto& b : v->bytes) b = static_cast<char>(rng.Next());
      return;
    case ColumnType::kDecimal: {
      v->kind = Value::Kind::kDecimal;
      v->scale = c.scale;
      uint64_t limit = 1;
      for (int k = 0; k < std::min<int>(c.precision, 18); ++k) limit *= 10;
      uint64_t mag = rng.Below(limit);
      v->bytes.assign(17, '\0');
      uint8_t* p = reinterpret_cast<uint8_t*>(v->bytes.data());
      p[0] = (rng.Next() & 1) && mag ? 0x80 : 0x00;
      PutU32(p + 9, static_cast<uint32_t>(mag >> 32));
      PutU32(p + 13, static_cast<uint32_t>(mag));
      return;
    }
    default: return;
  }
}

// n random bytes.
void GenerateBytes(Rng& rng, uint32_t n, std::string* out) {
  out->resize(n);
  uint64_t word = 0;
  for (uint32_t k = 0; k < n; ++k) {
    if (k % 8 == 0) word = rng.Next();
    (*out)[k] = static_cast<char>(word >> (8 * (k % 8)));
  }
}

// Rows of one recipe table: values, and which rows use deletes and rewrites.
class RowGenerator {
 public:
  RowGenerator(const Recipe& r, size_t table) : seed_(r.seed), index_(table), t_(r.tables[table]) {}

  bool Deleted(uint64_t i) const { return Pick(i, 0xde1e7e, t_.delete_share); }
  bool Rewritten(uint64_t i) const { return Pick(i, 0x5e3717e, t_.rewrite_share); }

  // Values of row i in column order; `version` 1 gives the older long values
  // a rewrite replaced.
  void Generate(uint64_t i, int version, std::vector<Value>* out) const {
    out->resize(t_.columns.size());
    for (size_t c = 0; c < t_.columns.size(); ++c) Column(i, c, version, &(*out)[c]);
  }

 private:
  bool Pick(uint64_t i, uint64_t salt, double share) const {
    if (share <= 0) return false;
    Rng rng(Mix(seed_ ^ Mix(index_ * 7919 + salt) ^ Mix(i)));
    return rng.Unit() < share;
  }

  uint32_t Length(Rng& rng, const RecipeColumn& c, uint64_t i) const {
    if (!c.lengths.empty()) return c.lengths[i % c.lengths.size()];
    return static_cast<uint32_t>(c.min_length +
                                 rng.Below(uint64_t{c.max_length} - c.min_length + 1));
  }

  void Column(uint64_t i, size_t ci, int version, Value* v) const {
    const RecipeColumn& c = t_.columns[ci];
    Rng rng(Mix(seed_ ^ Mix((index_ << 20) + ci) ^ Mix(i * 31 + static_cast<uint64_t>(version))));
    *v = Value();
    if (c.autonumber) {
      v->kind = Value::Kind::kInteger;
      v->integer = static_cast<int64_t>(i + 1);
      return;
    }
    if (c.type != ColumnType::kBoolean && c.nulls > 0 && rng.Unit() < c.nulls) return;
    switch (c.type) {
      case ColumnType::kText:
      case ColumnType::kMemo:
        v->kind = Value::Kind::kText;
        if (!c.values.empty()) {
          v->bytes = c.values[(i + static_cast<uint64_t>(version)) % c.values.size()];
        } else {
          GenerateText(rng, c.chars, Length(rng, c, i), &v->bytes);
        }
        return;
      case ColumnType::kBinary:
      case ColumnType::kOle:
        v->kind = Value::Kind::kBinary;
        GenerateBytes(rng, Length(rng, c, i), &v->bytes);
        return;
      default: GenerateFixed(rng, c, v); return;
    }
  }

  uint64_t seed_;
  uint64_t index_;
  const RecipeTable& t_;
};

// ------------------------------------------------------------ layouts

uint8_t UserFlags(ColumnType type, bool autonumber) {
  const bool fixed = FixedTypeSize(type) > 0 || type == ColumnType::kBoolean;
  uint8_t f = static_cast<uint8_t>((fixed ? kColumnFlagFixed : 0) | kColumnFlagNullable);
  if (autonumber) f |= kColumnFlagAutoNumber;
  return f;
}

Status UserLayout(const Format& f, const RecipeTable& rt, TableLayout* out) {
  TableLayout t;
  t.name = rt.name;
  for (const RecipeColumn& rc : rt.columns) {
    LayoutColumn c;
    c.name = rc.name;
    c.type = rc.type;
    c.flags = UserFlags(rc.type, rc.autonumber);
    const size_t fixed = FixedTypeSize(rc.type);
    if (rc.type == ColumnType::kBoolean) c.length = 1;
    else if (fixed) c.length = static_cast<uint16_t>(fixed);
    else if (rc.type == ColumnType::kText)
      c.length = static_cast<uint16_t>(f.IsJet4() ? 2 * rc.length : rc.length);
    else if (rc.type == ColumnType::kBinary) c.length = rc.length;
    if (f.IsJet4() && (rc.type == ColumnType::kText || rc.type == ColumnType::kMemo))
      c.flags2 = kColumnFlag2CompressedUnicode;
    c.precision = rc.precision;
    c.scale = rc.scale;
    t.columns.push_back(c);
  }
  for (const RecipeIndex& ri : rt.indexes) {
    LayoutIndex ix;
    ix.name = ri.name;
    for (const RecipeIndexColumn& ic : ri.columns) {
      for (size_t k = 0; k < rt.columns.size(); ++k)
        if (rt.columns[k].name == ic.name)
          ix.columns.push_back({static_cast<uint16_t>(k), ic.ascending});
    }
    ix.flags = static_cast<uint8_t>((ri.unique ? kIndexFlagUnique : 0) |
                                    (ri.ignore_nulls ? kIndexFlagIgnoreNulls : 0) |
                                    (ri.primary ? kIndexFlagRequired : 0));
    ix.kind = ri.primary ? kIndexKindPrimary : 0;
    t.indexes.push_back(ix);
  }
  t.Arrange();
  *out = std::move(t);
  return Status::Ok();
}

// ------------------------------------------------------------ field bytes

// Bytes of a fixed column's value.
void EncodeFixed(const LayoutColumn& c, const Value& v, uint8_t* p) {
  switch (c.type) {
    case ColumnType::kByte: p[0] = static_cast<uint8_t>(v.integer); break;
    case ColumnType::kInteger: PutU16(p, static_cast<uint16_t>(v.integer)); break;
    case ColumnType::kLong: PutU32(p, static_cast<uint32_t>(v.integer)); break;
    case ColumnType::kCurrency: PutU64(p, static_cast<uint64_t>(v.integer)); break;
    case ColumnType::kSingle: {
      uint32_t u;
      std::memcpy(&u, &v.single, 4);
      PutU32(p, u);
      break;
    }
    case ColumnType::kDouble:
    case ColumnType::kDateTime: PutF64(p, v.real); break;
    case ColumnType::kGuid:
    case ColumnType::kDecimal: std::memcpy(p, v.bytes.data(), v.bytes.size()); break;
    default: break;
  }
}

// ------------------------------------------------------------ the builder

struct IndexBuild {
  const LayoutIndex* def = nullptr;
  bool streaming = false;  // keys arrive in order (autonumber first)
  std::unique_ptr<IndexTreeBuilder> tree;
  std::unique_ptr<IndexEntrySort> sort;  // when not streaming
  uint64_t count = 0;
  std::vector<uint32_t> pages;
  uint32_t root = 0;
};

class Builder;

class TableWriter {
 public:
  TableWriter(Builder* b, TableLayout layout, uint32_t page, size_t first_map_row);
  Status Start();
  // Writes one row; a deleted row keeps its slot, flagged, and gets no
  // index entries. `old` holds the long values a rewrite replaced (orphans).
  Status AddRow(const std::vector<Value>& values, bool deleted, const std::vector<Value>* old);
  Status Finish();

  const TableLayout& layout() const { return layout_; }
  uint32_t page() const { return page_; }
  size_t first_map_row() const { return first_map_row_; }
  size_t map_rows() const {
    return 2 + layout_.indexes.size() + 2 * layout_.LongValueColumns().size();
  }
  TableDefState& state() { return state_; }
  std::vector<uint32_t> def_pages;

 private:
  Status WriteLongValue(PageStream& s, const std::vector<uint8_t>& data, uint8_t* ref);
  Status AddIndexEntries(const std::vector<Value>& values, const std::vector<uint8_t>& row,
                         RowPointer at);

  Builder* b_;
  const Format& f_;
  TableLayout layout_;
  uint32_t page_;
  size_t first_map_row_;
  PageStream data_;
  std::vector<std::unique_ptr<PageStream>> lv_;  // per column (null when not a long value)
  std::vector<IndexBuild> indexes_;
  TableDefState state_;
  std::vector<uint8_t> fixed_, scratch_, row_;
  std::vector<std::vector<uint8_t>> var_bytes_;
  std::vector<uint8_t> key_;
};

class Builder {
 public:
  Builder(const Format& f, WritableFile* out, BuildStats* stats)
      : f_(f), sink_(out, f, 0), alloc_(kFirstUserPage), maps_(f), stats_(stats) {}

  Status Run(const Recipe& recipe);

  const Format& format() const { return f_; }
  PageAllocator& alloc() { return alloc_; }
  PageSink& sink() { return sink_; }
  BuildStats* stats() { return stats_; }
  // Shared by the sorts of every table being written: tables are written
  // in turns, so their sorts are held at once.
  IndexSortBudget& sort_budget() { return sort_budget_; }
  UsageMapWriter& maps() { return maps_; }
  uint32_t MapRowPointer(size_t i) const { return maps_.RowAt(i).ToU32(); }

 private:
  // The recipe's tables laid out, refused where a row may not fit a page.
  Status UserLayouts(const Recipe& recipe, std::vector<TableLayout>* users) const;
  // A writer per table: the system tables' definitions at pages 2..5, the
  // recipe's after them; their usage maps' rows reserved.
  Status PlaceTables(const std::vector<TableLayout>& system, const std::vector<TableLayout>& users,
                     std::vector<std::unique_ptr<TableWriter>>* sys_writers,
                     std::vector<std::unique_ptr<TableWriter>>* user_writers);
  Status WriteCatalogRows(TableWriter& objects, TableWriter& aces,
                          const std::vector<std::unique_ptr<TableWriter>>& user);
  // The recipe's rows, then each user table's last autonumber.
  Status WriteRecipeRows(const Recipe& recipe,
                         const std::vector<std::unique_ptr<TableWriter>>& user_writers);
  Status WriteHeader();

  const Format& f_;
  PageSink sink_;
  PageAllocator alloc_;
  UsageMapWriter maps_;
  BuildStats* stats_;
  IndexSortBudget sort_budget_;
};

TableWriter::TableWriter(Builder* b, TableLayout layout, uint32_t page, size_t first_map_row)
    : b_(b),
      f_(b->format()),
      layout_(std::move(layout)),
      page_(page),
      first_map_row_(first_map_row),
      data_(b->format(), &b->alloc(), &b->sink(), page) {}

Status TableWriter::Start() {
  lv_.resize(layout_.columns.size());
  for (size_t i : layout_.LongValueColumns())
    lv_[i] = std::make_unique<PageStream>(f_, &b_->alloc(), &b_->sink(), kLongValueOwner);
  indexes_.resize(layout_.indexes.size());
  for (size_t i = 0; i < layout_.indexes.size(); ++i) {
    IndexBuild& ix = indexes_[i];
    ix.def = &layout_.indexes[i];
    const auto& first = ix.def->columns.front();
    ix.streaming = first.second && (layout_.columns[first.first].flags & kColumnFlagAutoNumber);
    if (!ix.streaming) ix.sort = std::make_unique<IndexEntrySort>(&b_->sort_budget());
    ix.tree = std::make_unique<IndexTreeBuilder>(
        f_, page_, [this] { return b_->alloc().Next(); },
        [this](uint32_t n, std::span<const uint8_t> pg) { return b_->sink().Write(n, pg); });
  }
  var_bytes_.resize(layout_.columns.size());
  return Status::Ok();
}

Status TableWriter::WriteLongValue(PageStream& s, const std::vector<uint8_t>& data, uint8_t* ref) {
  if (b_->stats()) ++b_->stats()->long_values;
  return jet::WriteLongValue(s, data, ref);
}

Status TableWriter::AddIndexEntries(const std::vector<Value>& values,
                                    const std::vector<uint8_t>& row, RowPointer at) {
  for (IndexBuild& ix : indexes_) {
    if (ix.def->flags & kIndexFlagIgnoreNulls) {
      bool all_null = true;
      for (const auto& col : ix.def->columns)
        all_null = all_null && values[col.first].kind == Value::Kind::kNull &&
                   layout_.columns[col.first].type != ColumnType::kBoolean;
      if (all_null) continue;
    }
    key_.clear();
    for (const auto& [col, asc] : ix.def->columns) {
      const LayoutColumn& c = layout_.columns[col];
      const uint8_t* field = nullptr;
      size_t size = 0;
      if (c.fixed()) {
        field = row.data() + f_.row_count_size + c.fixed_offset;
        size = FixedTypeSize(c.type);
      }
      JET_RETURN_IF_ERROR(AppendBuilderKey(f_, c.type, asc, values[col], field, size, &key_));
    }
    ++ix.count;
    if (ix.streaming) {
      const size_t key_size = key_.size();
      AppendIndexRowPointer(at, &key_);
      JET_RETURN_IF_ERROR(ix.tree->Add(key_, key_size));
      continue;
    }
    if (!ix.sort->Add(key_, at))
      return Status::Unsupported("table " + layout_.name + ": its indexes hold more than " +
                                 std::to_string(kMaxIndexSortBytes >> 20) +
                                 " MB of keys to sort; index fewer columns or build fewer rows");
  }
  return Status::Ok();
}

Status TableWriter::AddRow(const std::vector<Value>& values, bool deleted,
                           const std::vector<Value>* old) {
  const size_t n = layout_.columns.size();
  fixed_.assign(layout_.fixed_size, 0);
  std::vector<bool> present(n, false);
  std::vector<const std::vector<uint8_t>*> vars(layout_.var_count, nullptr);
  // Long values go inline while the row still fits a page: first what the
  // rest of the row takes.
  size_t base = f_.row_count_size + layout_.fixed_size + (n + 7) / 8 +
                (f_.IsJet4() ? 2u * layout_.var_count + 4 : layout_.var_count + 2u + 8);
  for (size_t i = 0; i < n; ++i) {
    const LayoutColumn& c = layout_.columns[i];
    if (c.fixed() || values[i].kind == Value::Kind::kNull) continue;
    if (c.type == ColumnType::kText)
      JET_RETURN_IF_ERROR(EncodeText(f_, kDefaultCodePage, c, values[i].bytes, &var_bytes_[i]));
    base += c.long_value()                ? kLongValueRefSize
            : c.type == ColumnType::kText ? var_bytes_[i].size()
                                          : values[i].bytes.size();
  }
  size_t inline_budget = base < MaxRowSize(f_) ? MaxRowSize(f_) - base : 0;
  for (size_t i = 0; i < n; ++i) {
    const LayoutColumn& c = layout_.columns[i];
    const Value& v = values[i];
    if (c.type == ColumnType::kBoolean) {
      present[i] = v.boolean;
      continue;
    }
    if (v.kind == Value::Kind::kNull) continue;
    present[i] = true;
    if (c.fixed()) {
      EncodeFixed(c, v, fixed_.data() + c.fixed_offset);
      continue;
    }
    std::vector<uint8_t>& out = var_bytes_[i];
    if (c.type == ColumnType::kText) {
      // encoded above
    } else if (c.type == ColumnType::kBinary) {
      out.assign(v.bytes.begin(), v.bytes.end());
    } else {
      // Long value: an older version first when it was rewritten.
      if (old && (*old)[i].kind != Value::Kind::kNull) {
        if (c.type == ColumnType::kMemo)
          JET_RETURN_IF_ERROR(EncodeText(f_, kDefaultCodePage, c, (*old)[i].bytes, &scratch_));
        else scratch_.assign((*old)[i].bytes.begin(), (*old)[i].bytes.end());
        if (scratch_.size() > kMaxInlineLongValue) {
          uint8_t ref[12];
          JET_RETURN_IF_ERROR(WriteLongValue(*lv_[i], scratch_, ref));
          if (b_->stats()) ++b_->stats()->orphaned_long_values;
        }
      }
      if (c.type == ColumnType::kMemo) JET_RETURN_IF_ERROR(EncodeText(f_, kDefaultCodePage, c, v.bytes, &scratch_));
      else scratch_.assign(v.bytes.begin(), v.bytes.end());
      out.assign(kLongValueRefSize, 0);
      if (scratch_.size() <= kMaxInlineLongValue && scratch_.size() <= inline_budget) {
        inline_budget -= scratch_.size();
        LongValueRef::Inline(static_cast<uint32_t>(scratch_.size())).EncodeTo(out.data());
        out.insert(out.end(), scratch_.begin(), scratch_.end());
      } else {
        JET_RETURN_IF_ERROR(WriteLongValue(*lv_[i], scratch_, out.data()));
      }
    }
    vars[c.var_index] = &out;
  }
  JET_RETURN_IF_ERROR(AssembleRow(f_, layout_.columns.size(), fixed_, vars, present, &row_));
  if (row_.size() > MaxRowSize(f_))
    return Status::Unsupported(
        "table " + layout_.name + ": a row of " + std::to_string(row_.size()) +
        " bytes is larger than a page holds (" + std::to_string(MaxRowSize(f_)) + ")");
  RowPointer at;
  JET_RETURN_IF_ERROR(data_.Place(row_, &at));
  if (deleted) {
    data_.MarkDeleted(at.row);
    if (b_->stats() && !layout_.system) ++b_->stats()->deleted_rows;
    return Status::Ok();
  }
  ++state_.rows;
  if (b_->stats() && !layout_.system) ++b_->stats()->rows;
  return AddIndexEntries(values, row_, at);
}

Status TableWriter::Finish() {
  JET_RETURN_IF_ERROR(data_.Close());
  for (auto& s : lv_)
    if (s) JET_RETURN_IF_ERROR(s->Close());
  UsageMapWriter& maps = b_->maps();
  maps.Set(first_map_row_, data_.pages());
  maps.Set(first_map_row_ + 1, data_.free_pages());
  size_t k = first_map_row_ + 2 + indexes_.size();
  for (size_t i : layout_.LongValueColumns()) {
    maps.Set(k++, lv_[i]->pages());
    maps.Set(k++, lv_[i]->free_pages());
  }
  for (size_t i = 0; i < indexes_.size(); ++i) {
    IndexBuild& ix = indexes_[i];
    if (ix.sort) {
      IndexEntrySort& sorted = *ix.sort;
      sorted.Sort();
      for (size_t e = 0; e < sorted.size(); ++e) {
        if (e > 0 && (ix.def->flags & kIndexFlagUnique) &&
            sorted.key_size(e) == sorted.key_size(e - 1) &&
            std::memcmp(sorted.entry(e).data(), sorted.entry(e - 1).data(), sorted.key_size(e)) ==
                0)
          return Status::Unsupported("table " + layout_.name + ": unique index " + ix.def->name +
                                     " would hold the same key twice");
        JET_RETURN_IF_ERROR(ix.tree->Add(sorted.entry(e), sorted.key_size(e)));
      }
      ix.sort.reset();
    }
    JET_RETURN_IF_ERROR(ix.tree->Finish(&ix.root, &ix.pages));
    std::sort(ix.pages.begin(), ix.pages.end());
    maps.Set(first_map_row_ + 2 + i, ix.pages);
    state_.index_roots.push_back(ix.root);
    state_.index_entries.push_back(static_cast<uint32_t>(ix.count));
    if (b_->stats() && !layout_.system) b_->stats()->index_entries += ix.count;
    ix.tree.reset();
  }
  state_.owned_map = b_->MapRowPointer(first_map_row_);
  state_.free_map = b_->MapRowPointer(first_map_row_ + 1);
  for (size_t i = 0; i < indexes_.size(); ++i)
    state_.index_maps.push_back(b_->MapRowPointer(first_map_row_ + 2 + i));
  size_t m = first_map_row_ + 2 + indexes_.size();
  for (size_t i = 0; i < layout_.LongValueColumns().size(); ++i, m += 2)
    state_.long_value_maps.push_back({b_->MapRowPointer(m), b_->MapRowPointer(m + 1)});
  return Status::Ok();
}

Value IntValue(int64_t v) {
  Value x;
  x.kind = Value::Kind::kInteger;
  x.integer = v;
  return x;
}
Value TextValue(const std::string& s) {
  Value x;
  x.kind = Value::Kind::kText;
  x.bytes = s;
  return x;
}
Value BinaryValue(std::initializer_list<uint8_t> b) {
  Value x;
  x.kind = Value::Kind::kBinary;
  x.bytes.assign(b.begin(), b.end());
  return x;
}
Value DateValue(double d) {
  Value x;
  x.kind = Value::Kind::kDateTime;
  x.real = d;
  return x;
}
Value BoolValue(bool b) {
  Value x;
  x.kind = Value::Kind::kBoolean;
  x.boolean = b;
  return x;
}

Status Builder::WriteCatalogRows(TableWriter& objects, TableWriter& aces,
                                 const std::vector<std::unique_ptr<TableWriter>>& user) {
  // Owners and permission holders as the platform's empty databases name them.
  const Value kSystemOwner = BinaryValue({0x06, 0xea});
  const Value kAdmin = BinaryValue({0x07, 0xe8});
  const Value kAdmins = BinaryValue({0x06, 0xe8});
  const Value kUsers = BinaryValue({0x06, 0xed});
  struct Object {
    int32_t id;
    int32_t parent;
    std::string name;
    int16_t type;
    const Value* owner;
    uint32_t flags;
  };
  std::vector<Object> objs = {
      {kTablesContainer, kRootContainer, "Tables", kObjectTypeContainer, &kSystemOwner,
       kSystemObjectFlags},
      {kDatabasesContainer, kRootContainer, "Databases", kObjectTypeContainer, &kSystemOwner,
       kSystemObjectFlags},
      {kRelationshipsContainer, kRootContainer, "Relationships", kObjectTypeContainer,
       &kSystemOwner, kSystemObjectFlags},
      {kDatabaseObject, kDatabasesContainer, "MSysDb", kObjectTypeDatabase, &kAdmin,
       kSystemObjectFlags},
      {2, kTablesContainer, "MSysObjects", kObjectTypeTable, &kSystemOwner, kSystemObjectFlags},
      {3, kTablesContainer, "MSysACEs", kObjectTypeTable, &kSystemOwner, kSystemObjectFlags},
      {4, kTablesContainer, "MSysQueries", kObjectTypeTable, &kSystemOwner, kSystemObjectFlags},
      {5, kTablesContainer, "MSysRelationships", kObjectTypeTable, &kSystemOwner,
       kSystemObjectFlags},
  };
  for (const auto& t : user)
    objs.push_back({static_cast<int32_t>(t->page()), kTablesContainer, t->layout().name,
                    kObjectTypeTable, &kAdmin, 0});
  std::vector<Value> row;
  for (const Object& o : objs) {
    row.assign(objects.layout().columns.size(), Value());
    row[0] = IntValue(o.id);
    row[1] = IntValue(o.parent);
    row[2] = TextValue(o.name);
    row[3] = IntValue(o.type);
    row[4] = DateValue(kBuildDate);
    row[5] = DateValue(kBuildDate);
    row[6] = *o.owner;
    row[7] = IntValue(static_cast<int32_t>(o.flags));
    JET_RETURN_IF_ERROR(objects.AddRow(row, false, nullptr));
  }
  struct Ace {
    int32_t object;
    const Value* sid;
    int32_t acm;
    bool inheritable;
  };
  std::vector<Ace> list = {
      {2, &kAdmin, 393216, false},
      {3, &kAdmin, 393216, false},
      {4, &kAdmin, 393216, false},
      {5, &kAdmin, 917504, false},
      {kTablesContainer, &kUsers, 983294, true},
      {kTablesContainer, &kAdmin, 393217, false},
      {kRelationshipsContainer, &kUsers, 983294, true},
      {kRelationshipsContainer, &kAdmin, 393217, false},
      {kDatabasesContainer, &kAdmin, 393216, false},
      {kDatabaseObject, &kAdmin, 393230, false},
      {kDatabaseObject, &kAdmins, 14, false},
      {4, &kAdmins, 20, false},
      {5, &kAdmins, 20, false},
      {2, &kAdmins, 20, false},
      {kTablesContainer, &kAdmins, 1048319, true},
      {kRelationshipsContainer, &kAdmins, 1048575, true},
  };
  for (const auto& t : user) {
    list.push_back({static_cast<int32_t>(t->page()), &kAdmins, 1048319, false});
    list.push_back({static_cast<int32_t>(t->page()), &kAdmin, 1048319, false});
  }
  for (const Ace& a : list) {
    row = {IntValue(a.object), *a.sid, IntValue(a.acm), BoolValue(a.inheritable)};
    JET_RETURN_IF_ERROR(aces.AddRow(row, false, nullptr));
  }
  return Status::Ok();
}

Status Builder::WriteHeader() { return sink_.Write(0, Header::EncodeNew(f_, kBuildDate)); }

Status Builder::UserLayouts(const Recipe& recipe, std::vector<TableLayout>* users) const {
  users->resize(recipe.tables.size());
  for (size_t i = 0; i < recipe.tables.size(); ++i) {
    const RecipeTable& rt = recipe.tables[i];
    TableLayout& layout = (*users)[i];
    if (Status s = CheckTextKeyable(f_, rt.name); !s.ok())
      return Status::Unsupported("recipe: table " + rt.name + ": the catalog's name index " +
                                 s.message());
    JET_RETURN_IF_ERROR(UserLayout(f_, rt, &layout));
    // A row of every column at its largest must fit a page.
    size_t worst = f_.row_count_size + layout.fixed_size + (layout.columns.size() + 7) / 8 + 4 +
                   3 * layout.var_count;
    for (const RecipeColumn& c : rt.columns) {
      if (c.type == ColumnType::kText) worst += f_.IsJet4() ? 2 * c.length : c.length;
      if (c.type == ColumnType::kBinary) worst += c.length;
      if (c.type == ColumnType::kMemo || c.type == ColumnType::kOle) worst += kLongValueRefSize;
    }
    if (worst > MaxRowSize(f_))
      return Status::Unsupported("recipe: table " + rt.name + ": a row may take " +
                                 std::to_string(worst) + " bytes, more than a page holds (" +
                                 std::to_string(MaxRowSize(f_)) + ")");
  }
  return Status::Ok();
}

Status Builder::PlaceTables(const std::vector<TableLayout>& system,
                            const std::vector<TableLayout>& users,
                            std::vector<std::unique_ptr<TableWriter>>* sys_writers,
                            std::vector<std::unique_ptr<TableWriter>>* user_writers) {
  size_t map_rows = 0;
  for (size_t i = 0; i < system.size(); ++i) {
    if (TableDefPages(f_, system[i]) != 1) return Status::Internal("system definition too long");
    auto w = std::make_unique<TableWriter>(this, system[i], static_cast<uint32_t>(2 + i), map_rows);
    w->def_pages.push_back(w->page());
    map_rows += w->map_rows();
    sys_writers->push_back(std::move(w));
  }
  for (const TableLayout& t : users) {
    const size_t pages = TableDefPages(f_, t);
    const uint32_t first = alloc_.Next();
    auto w = std::make_unique<TableWriter>(this, t, first, map_rows);
    w->def_pages.push_back(first);
    for (size_t k = 1; k < pages; ++k) w->def_pages.push_back(alloc_.Next());
    map_rows += w->map_rows();
    user_writers->push_back(std::move(w));
  }
  maps_.Reserve(map_rows, alloc_);
  return Status::Ok();
}

Status Builder::WriteRecipeRows(const Recipe& recipe,
                                const std::vector<std::unique_ptr<TableWriter>>& user_writers) {
  // Table by table, or in turns of a few rows each.
  std::vector<RowGenerator> gens;
  for (size_t i = 0; i < recipe.tables.size(); ++i) gens.emplace_back(recipe, i);
  std::vector<uint64_t> next(recipe.tables.size(), 0);
  std::vector<Value> values, old;
  Rng turns(Mix(recipe.seed ^ 0x7475726e));
  auto write_rows = [&](size_t t, uint64_t count) -> Status {
    const RecipeTable& rt = recipe.tables[t];
    for (uint64_t k = 0; k < count && next[t] < rt.rows; ++k, ++next[t]) {
      const uint64_t i = next[t];
      if (recipe.unfragmented && gens[t].Deleted(i)) continue;
      gens[t].Generate(i, 0, &values);
      const bool rewritten = !recipe.unfragmented && gens[t].Rewritten(i);
      if (rewritten) gens[t].Generate(i, 1, &old);
      JET_RETURN_IF_ERROR(
          user_writers[t]->AddRow(values, gens[t].Deleted(i), rewritten ? &old : nullptr));
    }
    return Status::Ok();
  };
  if (recipe.interleave && !recipe.unfragmented) {
    bool more = true;
    while (more) {
      more = false;
      for (size_t t = 0; t < recipe.tables.size(); ++t) {
        JET_RETURN_IF_ERROR(write_rows(t, 1 + turns.Below(24)));
        more = more || next[t] < recipe.tables[t].rows;
      }
    }
  } else {
    for (size_t t = 0; t < recipe.tables.size(); ++t)
      JET_RETURN_IF_ERROR(write_rows(t, recipe.tables[t].rows));
  }
  for (size_t t = 0; t < user_writers.size(); ++t) {
    user_writers[t]->state().autonumber = static_cast<uint32_t>(recipe.tables[t].rows);
    bool has_autonumber = false;
    for (const RecipeColumn& c : recipe.tables[t].columns)
      has_autonumber = has_autonumber || c.autonumber;
    if (!has_autonumber) user_writers[t]->state().autonumber = 0;
    JET_RETURN_IF_ERROR(user_writers[t]->Finish());
  }
  return Status::Ok();
}

Status Builder::Run(const Recipe& recipe) {
  // Layouts: the system tables at pages 2..5, then the recipe's tables.
  std::vector<TableLayout> users;
  JET_RETURN_IF_ERROR(UserLayouts(recipe, &users));
  std::vector<std::unique_ptr<TableWriter>> sys_writers, user_writers;
  JET_RETURN_IF_ERROR(PlaceTables(SystemTables(f_), users, &sys_writers, &user_writers));

  for (auto& w : sys_writers) JET_RETURN_IF_ERROR(w->Start());
  for (auto& w : user_writers) JET_RETURN_IF_ERROR(w->Start());
  JET_RETURN_IF_ERROR(WriteCatalogRows(*sys_writers[0], *sys_writers[1], user_writers));
  for (auto& w : sys_writers) JET_RETURN_IF_ERROR(w->Finish());
  JET_RETURN_IF_ERROR(WriteRecipeRows(recipe, user_writers));

  JET_RETURN_IF_ERROR(maps_.Write(alloc_, sink_));
  for (auto* list : {&sys_writers, &user_writers}) {
    for (auto& w : *list) {
      std::vector<uint8_t> bytes = EncodeTableDef(f_, w->layout(), w->state());
      const auto pages = TableDefToPages(f_, bytes, w->def_pages);
      for (size_t k = 0; k < pages.size(); ++k)
        JET_RETURN_IF_ERROR(sink_.Write(w->def_pages[k], pages[k]));
    }
  }
  const uint32_t count = alloc_.end();
  // No page is free inside the file.
  JET_RETURN_IF_ERROR(sink_.Write(kGlobalUsageMapPage, EncodeNewGlobalUsageMapPage(f_, count, {})));
  JET_RETURN_IF_ERROR(WriteHeader());
  JET_RETURN_IF_ERROR(sink_.Flush());
  if (stats_) stats_->pages = count;
  return Status::Ok();
}

}  // namespace

Status BuildDatabase(Env* env, const std::filesystem::path& path, JetVersion version,
                     const Recipe& recipe, BuildStats* stats) {
  const Format& f = FormatFor(version);
  if (env->Exists(path)) return Status::Exists(path.string() + " already exists");
  std::filesystem::path tmp = path;
  tmp += ".building";
  std::unique_ptr<WritableFile> file;
  JET_RETURN_IF_ERROR(env->CreateNew(tmp, &file));
  BuildStats local;
  Builder b(f, file.get(), stats ? stats : &local);
  Status s = b.Run(recipe);
  if (s.ok()) s = file->Sync();
  Status c = file->Close();
  if (s.ok()) s = c;
  if (s.ok()) s = env->RenameNoReplace(tmp, path);
  if (s.ok()) {
    std::filesystem::path dir = path.parent_path();
    s = env->SyncDirectory(dir.empty() ? std::filesystem::path(".") : dir);
  }
  if (!s.ok()) {
    (void)env->Remove(tmp);
    return s;
  }
  return Status::Ok();
}

Status ForEachExpectedRow(const Recipe& recipe, size_t table,
                          const std::function<Status(const std::string& line)>& fn) {
  if (table >= recipe.tables.size()) return Status::InvalidArgument("no such table in the recipe");
  const RecipeTable& rt = recipe.tables[table];
  RowGenerator gen(recipe, table);
  JsonRow row;
  for (const RecipeColumn& c : rt.columns) row.AddColumn(c.name);
  std::vector<Value> values;
  std::string line;
  for (uint64_t i = 0; i < rt.rows; ++i) {
    if (gen.Deleted(i)) continue;
    gen.Generate(i, 0, &values);
    line.clear();
    row.Begin(&line);
    for (size_t c = 0; c < values.size(); ++c) JET_RETURN_IF_ERROR(row.Append(c, values[c], &line));
    row.End(&line);
    JET_RETURN_IF_ERROR(fn(line));
  }
  return Status::Ok();
}

}  // namespace jet
