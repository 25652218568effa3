// jetdb export DB TABLE
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "jet/read/database.h"
#include "jet/read/table_reader.h"
#include "jet/read/value.h"
#include "tools/jetdb/commands.h"
#include "tools/jetdb/output.h"

int RunExport(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: jetdb export DB TABLE\n");
    return 2;
  }
  const char* path = argv[1];
  const std::string table_name = argv[2];
  std::unique_ptr<jet::Database> db;
  jet::Status s = jet::Database::Open(jet::DefaultEnv(), path, &db);
  if (!s.ok()) return jetdb::Fail("export", path, s);
  const jet::CatalogEntry* entry = db->catalog().FindTable(table_name);
  if (!entry) {
    std::fprintf(stderr, "jetdb export: %s: no table named \"%s\"\n", path, table_name.c_str());
    return 2;
  }
  jet::TableDef table;
  s = db->ReadTable(*entry, &table);
  if (!s.ok()) return jetdb::Fail("export", path, s);

  const std::vector<const jet::ColumnDef*> columns = table.ColumnsInOrder();
  std::vector<std::string> keys;
  for (const auto* c : columns) {
    std::string k;
    jet::AppendJsonString(c->name.data(), c->name.size(), &k);
    k.push_back(':');
    keys.push_back(std::move(k));
  }
  jetdb::Output out;
  std::string& buf = out.buffer();
  jet::TableReader reader(db->pager(), &table, jet::ForeignPage::kSkip);
  jet::ValueDecoder decoder(db->pager(), db->header().code_page);
  jet::Value value;
  jet::Field field;
  for (;;) {
    bool has_row = false;
    s = reader.Next(&has_row);
    if (!s.ok()) break;
    if (!has_row) break;
    const size_t line_start = buf.size();
    buf.push_back('{');
    for (size_t i = 0; i < columns.size(); ++i) {
      if (i) buf.push_back(',');
      buf.append(keys[i]);
      s = reader.row().GetField(*columns[i], &field);
      if (s.ok()) s = decoder.Decode(*columns[i], field, &value);
      if (s.ok()) s = jet::AppendJsonValue(value, &buf);
      if (!s.ok()) {
        std::string m = "table \"" + entry->name + "\", " + jet::DescribeRow(reader.pointer()) +
                        ", column \"" + columns[i]->name + "\": " + s.message();
        s = s.code() == jet::Status::Code::kUnsupported ? jet::Status::Unsupported(m)
                                                        : jet::Status::Corrupt(m);
        break;
      }
    }
    if (!s.ok()) {
      buf.resize(line_start);
      break;
    }
    buf.append("}\n");
    out.MaybeFlush();
  }
  bool written = out.Finish();
  if (!s.ok()) return jetdb::Fail("export", path, s);
  return written ? 0 : 2;
}
