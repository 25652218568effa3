#include "jet/compact/error_table.h"

#include "jet/base/coding.h"
#include "jet/format/long_value.h"
#include "jet/format/row.h"
#include "jet/write/long_value_writer.h"
#include "jet/write/table_layout.h"

namespace jet {

namespace {

TableLayout ErrorTableLayout(const Format& f) {
  TableLayout t;
  t.name = kSalvageErrorTable;
  auto column = [&](const char* name, ColumnType type) {
    t.columns.push_back(NewColumn(f, name, type, 255));
  };
  column("ErrorCode", ColumnType::kLong);
  column("ErrorDescription", ColumnType::kMemo);
  column("ErrorRecid", ColumnType::kOle);
  column("ErrorTable", ColumnType::kText);
  t.Arrange();
  return t;
}

}  // namespace

Status ErrorTableDef(const Format& f, uint32_t page, TableDef* def) {
  const TableLayout layout = ErrorTableLayout(f);
  // Placeholder map pointers, set once the maps are written.
  TableDefState state;
  for (size_t i = 0; i < layout.LongValueColumns().size(); ++i)
    state.long_value_maps.push_back({1, 1});
  std::vector<uint8_t> bytes = TableDefToPages(f, EncodeTableDef(f, layout, state), {page}).front();
  JET_RETURN_IF_ERROR(TableDef::Decode(f, std::move(bytes), def));
  def->page = page;
  def->pages = {page};
  return Status::Ok();
}

Status EncodeErrorRow(const Format& f, uint16_t code_page, const TableDef& def,
                      const SalvageLoss& loss,
                      std::map<uint16_t, std::unique_ptr<PageStream>>& long_values,
                      CompactStats* stats, std::vector<uint8_t>* row) {
  std::map<uint16_t, std::vector<uint8_t>> fields;
  for (const ColumnDef& c : def.columns) {
    LayoutColumn lc;
    lc.name = c.name;
    lc.flags2 = c.flags2;
    std::vector<uint8_t> bytes;
    if (c.name == "ErrorCode") {
      bytes.resize(4);
      PutU32(bytes.data(), static_cast<uint32_t>(loss.code));
    } else if (c.name == "ErrorTable") {
      JET_RETURN_IF_ERROR(EncodeText(f, code_page, lc, loss.table, &bytes, Unmapped::kReplace));
    } else {
      std::vector<uint8_t> value;
      if (c.name == "ErrorDescription")
        JET_RETURN_IF_ERROR(
            EncodeText(f, code_page, lc, loss.description, &value, Unmapped::kReplace));
      else value = loss.row;
      if (value.empty()) continue;
      bytes.assign(kLongValueRefSize, 0);
      if (value.size() <= kMaxInlineLongValue) {
        LongValueRef::Inline(static_cast<uint32_t>(value.size())).EncodeTo(bytes.data());
        bytes.insert(bytes.end(), value.begin(), value.end());
      } else {
        JET_RETURN_IF_ERROR(WriteLongValue(*long_values.at(c.number), value, bytes.data()));
        if (stats) ++stats->long_values;
      }
    }
    fields[c.number] = std::move(bytes);
  }
  return AssembleRowOfFields(f, def, fields, row);
}

}  // namespace jet
