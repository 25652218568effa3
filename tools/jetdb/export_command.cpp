// jetdb export DB TABLE [--format jsonl|csv]
//
// JSON Lines: one object per row, members in column order, "\n" after each.
// CSV (RFC 4180): a header row of the column names, then one record per
// row, "\r\n" after each; a field is quoted when it holds a comma, a quote,
// CR or LF, its quotes doubled. Fields hold the values' text forms
// (jet::AppendValueText): a null is an empty field, an empty text a quoted
// empty field (""), binary and OLE values base64, memo values whole.
#include <cstdio>
#include <string>
#include <vector>

#include "jet/read/database.h"
#include "jet/read/table_reader.h"
#include "jet/read/value.h"
#include "tools/jetdb/commands.h"
#include "tools/jetdb/exit_code.h"
#include "tools/jetdb/output.h"

namespace jetdb {

namespace {

void AppendCsvField(const std::string& text, std::string* out) {
  if (!text.empty() && text.find_first_of(",\"\r\n") == std::string::npos) {
    out->append(text);
    return;
  }
  out->push_back('"');
  for (char c : text) {
    if (c == '"') out->push_back('"');
    out->push_back(c);
  }
  out->push_back('"');
}

// A row's line, value by value; `Begin` writes anything before the first row.
class RowFormat {
 public:
  virtual ~RowFormat() = default;
  virtual void Begin(const std::vector<const jet::ColumnDef*>& columns, std::string* out) = 0;
  virtual void BeginRow(std::string* out) = 0;
  // The value of the row's `column`-th column (in column order).
  virtual jet::Status AppendValue(size_t column, const jet::Value& value, std::string* out) = 0;
  virtual void EndRow(std::string* out) = 0;
};

class JsonLines : public RowFormat {
 public:
  void Begin(const std::vector<const jet::ColumnDef*>& columns, std::string*) override {
    for (const auto* c : columns) row_.AddColumn(c->name);
  }
  void BeginRow(std::string* out) override { row_.Begin(out); }
  jet::Status AppendValue(size_t column, const jet::Value& value, std::string* out) override {
    return row_.Append(column, value, out);
  }
  void EndRow(std::string* out) override {
    row_.End(out);
    out->push_back('\n');
  }

 private:
  jet::JsonRow row_;
};

class Csv : public RowFormat {
 public:
  void Begin(const std::vector<const jet::ColumnDef*>& columns, std::string* out) override {
    for (size_t i = 0; i < columns.size(); ++i) {
      if (i) out->push_back(',');
      AppendCsvField(columns[i]->name, out);
    }
    EndRow(out);
  }
  void BeginRow(std::string*) override {}
  jet::Status AppendValue(size_t column, const jet::Value& value, std::string* out) override {
    if (column) out->push_back(',');
    if (value.kind == jet::Value::Kind::kNull) return jet::Status::Ok();
    text_.clear();
    JET_RETURN_IF_ERROR(jet::AppendValueText(value, &text_));
    AppendCsvField(text_, out);
    return jet::Status::Ok();
  }
  void EndRow(std::string* out) override { out->append("\r\n"); }

 private:
  std::string text_;
};

}  // namespace

int RunExport(const ExportArgs& args, jet::Env* env) {
  std::unique_ptr<jet::Database> db;
  jet::Status s = jet::Database::Open(env, PathFromUtf8(args.db), &db);
  if (!s.ok()) return Fail(Command::kExport, args.db, s);
  const jet::CatalogEntry* entry = db->catalog().FindTable(args.table);
  if (!entry) {
    std::fprintf(stderr, "jetdb export: %s: no table named \"%s\"\n", args.db.c_str(),
                 args.table.c_str());
    return kExitFailed;
  }
  jet::TableDef table;
  s = db->ReadTable(*entry, &table);
  if (!s.ok()) return Fail(Command::kExport, args.db, s);

  JsonLines json_lines;
  Csv csv;
  RowFormat& format = args.format == ExportFormat::kCsv ? static_cast<RowFormat&>(csv) : json_lines;
  const std::vector<const jet::ColumnDef*> columns = table.ColumnsInOrder();
  Output out;
  std::string& buf = out.buffer();
  format.Begin(columns, &buf);
  jet::TableReader reader(db->pager(), &table, jet::ForeignPage::kSkip);
  jet::ValueDecoder decoder(db->pager(), db->header().code_page);
  jet::Value value;
  jet::Field field;
  for (;;) {
    bool has_row = false;
    s = reader.Next(&has_row);
    if (!s.ok() || !has_row) break;
    const size_t line_start = buf.size();
    format.BeginRow(&buf);
    for (size_t i = 0; i < columns.size() && s.ok(); ++i) {
      s = reader.row().GetField(*columns[i], &field);
      if (s.ok()) s = decoder.Decode(*columns[i], field, &value);
      if (s.ok()) s = format.AppendValue(i, value, &buf);
      if (!s.ok())
        s = s.WithContext("table \"" + entry->name + "\", " + jet::DescribeRow(reader.pointer()) +
                          ", column \"" + columns[i]->name + "\"");
    }
    if (!s.ok()) {
      buf.resize(line_start);  // no partial line
      break;
    }
    format.EndRow(&buf);
    out.MaybeFlush();
  }
  const bool written = out.Finish();
  if (!s.ok()) return Fail(Command::kExport, args.db, s);
  return written ? kExitDone : kExitFailed;
}

}  // namespace jetdb
