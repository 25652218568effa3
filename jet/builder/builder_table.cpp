#include "jet/builder/builder_table.h"

#include <algorithm>
#include <cstring>

#include "jet/base/coding.h"
#include "jet/builder/builder_keys.h"
#include "jet/format/header.h"
#include "jet/format/index_page.h"
#include "jet/format/long_value.h"
#include "jet/format/row.h"
#include "jet/write/long_value_writer.h"

namespace jet {

namespace {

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

}  // namespace

TableWriter::TableWriter(BuildPages* b, TableLayout layout, uint32_t page, size_t first_map_row)
    : b_(b),
      f_(b->f),
      layout_(std::move(layout)),
      page_(page),
      map_rows_{first_map_row, layout_.indexes.size(), layout_.LongValueColumns().size()},
      data_(b->f, &b->alloc, &b->sink, page) {}

Status TableWriter::Start() {
  lv_.resize(layout_.columns.size());
  for (size_t i : layout_.LongValueColumns())
    lv_[i] = std::make_unique<PageStream>(f_, &b_->alloc, &b_->sink, kLongValueOwner);
  indexes_.resize(layout_.indexes.size());
  for (size_t i = 0; i < layout_.indexes.size(); ++i) {
    IndexBuild& ix = indexes_[i];
    ix.def = &layout_.indexes[i];
    const auto& first = ix.def->columns.front();
    ix.streaming = first.second && (layout_.columns[first.first].flags & kColumnFlagAutoNumber);
    if (!ix.streaming) ix.sort = std::make_unique<IndexEntrySort>(&b_->sort_budget);
    ix.tree = std::make_unique<IndexTreeBuilder>(
        f_, page_, [this] { return b_->alloc.Next(); },
        [this](uint32_t n, std::span<const uint8_t> pg) { return b_->sink.Write(n, pg); });
  }
  var_bytes_.resize(layout_.columns.size());
  return Status::Ok();
}

Status TableWriter::WriteLongValue(PageStream& s, const std::vector<uint8_t>& data, uint8_t* ref) {
  if (b_->stats) ++b_->stats->long_values;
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
          if (b_->stats) ++b_->stats->orphaned_long_values;
        }
      }
      if (c.type == ColumnType::kMemo)
        JET_RETURN_IF_ERROR(EncodeText(f_, kDefaultCodePage, c, v.bytes, &scratch_));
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
    if (b_->stats && !layout_.system) ++b_->stats->deleted_rows;
    return Status::Ok();
  }
  ++state_.rows;
  if (b_->stats && !layout_.system) ++b_->stats->rows;
  return AddIndexEntries(values, row_, at);
}

Status TableWriter::Finish() {
  JET_RETURN_IF_ERROR(data_.Close());
  for (auto& s : lv_)
    if (s) JET_RETURN_IF_ERROR(s->Close());
  UsageMapWriter& maps = b_->maps;
  maps.Set(map_rows_.owned(), data_.pages());
  maps.Set(map_rows_.free(), data_.free_pages());
  size_t k = map_rows_.long_value(0);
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
    maps.Set(map_rows_.index(i), ix.pages);
    state_.index_roots.push_back(ix.root);
    state_.index_entries.push_back(static_cast<uint32_t>(ix.count));
    if (b_->stats && !layout_.system) b_->stats->index_entries += ix.count;
    ix.tree.reset();
  }
  state_.owned_map = b_->MapRowPointer(map_rows_.owned());
  state_.free_map = b_->MapRowPointer(map_rows_.free());
  for (size_t i = 0; i < indexes_.size(); ++i)
    state_.index_maps.push_back(b_->MapRowPointer(map_rows_.index(i)));
  for (size_t k = 0; k < layout_.LongValueColumns().size(); ++k) {
    const size_t m = map_rows_.long_value(k);
    state_.long_value_maps.push_back({b_->MapRowPointer(m), b_->MapRowPointer(m + 1)});
  }
  return Status::Ok();
}

}  // namespace jet
