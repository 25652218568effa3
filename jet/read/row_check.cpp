#include "jet/read/row_check.h"

#include <algorithm>
#include <string>

#include "jet/base/coding.h"
#include "jet/format/long_value.h"
#include "jet/read/pager.h"

namespace jet {

namespace {

// Column numbers of a row run up to the count it was written with: columns
// deleted since keep their numbers, so the bound is the largest number ever
// given, not the columns left.
uint16_t MaxColumns(const TableDef& def) {
  uint32_t most = def.max_columns;
  for (const ColumnDef& c : def.columns) most = std::max<uint32_t>(most, c.number + 1u);
  return static_cast<uint16_t>(std::min<uint32_t>(most, 0xffff));
}

}  // namespace

RowCheck::RowCheck(Pager* pager, const TableDef& def)
    : pager_(pager),
      def_(def),
      max_columns_(MaxColumns(def)),
      decoder_(pager, pager->header().code_page) {
  std::vector<uint32_t> keys;  // physical indexes whose columns need a value
  for (const LogicalIndex& li : def.logical_indexes)
    if (li.primary()) keys.push_back(li.physical_index);
  for (const PhysicalIndex& pi : def.physical_indexes)
    if (pi.required()) keys.push_back(pi.number);
  for (uint32_t k : keys) {
    if (k >= def.physical_indexes.size()) continue;
    for (const IndexColumn& ic : def.physical_indexes[k].columns) {
      const ColumnDef* c = def.ColumnByNumber(ic.column_number);
      if (c && c->type() != ColumnType::kBoolean &&
          std::find(required_.begin(), required_.end(), c) == required_.end())
        required_.push_back(c);
    }
  }
}

Status RowCheck::Check(const uint8_t* data, size_t n, RowView* view) {
  JET_RETURN_IF_ERROR(view->Decode(pager_->format(), def_, data, n));
  const uint16_t count = view->column_count();
  if (count == 0 || count > max_columns_)
    return Status::Corrupt("row holds " + std::to_string(count) + " columns, its table at most " +
                           std::to_string(max_columns_));
  Field field;
  for (const ColumnDef* c : required_) {
    JET_RETURN_IF_ERROR(view->GetField(*c, &field));
    if (field.is_null) return Status::Corrupt("column \"" + c->name + "\" of a key is null");
  }
  for (const ColumnDef& c : def_.columns) {
    JET_RETURN_IF_ERROR(view->GetField(c, &field));
    if (field.is_null) continue;
    if (c.is_long_value()) {
      // The value itself is read with its chain; its reference must be there.
      if (field.size < kLongValueRefSize)
        return Status::Corrupt("column \"" + c.name + "\" holds " + std::to_string(field.size) +
                               " bytes, too few for a long value's reference");
      continue;
    }
    // A type this engine does not know is no sign of damage.
    Status s = decoder_.Decode(c, field, &value_);
    if (!s.ok() && s.code() != Status::Code::kUnsupported) return s;
  }
  return Status::Ok();
}

void NoteAutonumber(const TableDef& def, const RowView& row, int64_t* largest) {
  for (const ColumnDef& c : def.columns) {
    if (!c.autonumber() || c.type() != ColumnType::kLong) continue;
    Field field;
    if (!row.GetField(c, &field).ok() || field.is_null || field.size != 4) continue;
    *largest = std::max<int64_t>(*largest, GetI32(field.data));
  }
}

}  // namespace jet
