// jetdb info DB [--json]: what the database is (format, page size and count,
// code page, sort order, encryption) and each table with its rows, as its
// definition counts them and as its pages hold them. A table whose
// definition or pages cannot be read says why in place of its counts.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "jet/read/database.h"
#include "jet/read/live_rows.h"
#include "tools/jetdb/commands.h"
#include "tools/jetdb/exit_code.h"
#include "tools/jetdb/output.h"

namespace jetdb {

namespace {

struct TableInfo {
  std::string name;
  bool system = false;
  std::optional<uint32_t> counted;  // the definition's row count
  std::optional<uint64_t> held;     // live rows its pages hold
  std::string unreadable;           // why the counts are missing
};

// The counts of one table; kIo failures stop the command.
jet::Status ReadTableInfo(jet::Database* db, const jet::CatalogEntry& e, TableInfo* t) {
  jet::TableDef def;
  jet::Status s = db->ReadTable(e, &def);
  if (!s.ok()) {
    t->unreadable = s.message();
    return s.IsIo() ? s : jet::Status::Ok();
  }
  t->counted = def.row_count;
  uint64_t rows = 0;
  s = jet::ForEachLiveRow(db->pager(), def, jet::ForeignPage::kSkip,
                          [&rows](jet::RowPointer, const uint8_t*, size_t) {
                            ++rows;
                            return jet::Status::Ok();
                          });
  if (!s.ok()) {
    t->unreadable = s.message();
    return s.IsIo() ? s : jet::Status::Ok();
  }
  t->held = rows;
  return jet::Status::Ok();
}

std::string FormatName(const jet::Header& h) { return h.format->IsJet4() ? "Jet 4" : "Jet 3"; }

void AppendText(const jet::Header& h, uint32_t pages, const std::vector<TableInfo>& tables,
                std::string* out) {
  *out += "format: " + FormatName(h) + "\n";
  *out += "page size: " + std::to_string(h.page_size()) + "\n";
  *out += "pages: " + std::to_string(pages) + "\n";
  *out += "code page: " + std::to_string(h.code_page) + "\n";
  *out += "sort order: " + std::to_string(h.sort_order) + "\n";
  *out += std::string("encrypted: ") + (h.encrypted() ? "yes" : "no") + "\n";
  *out += "tables: " + std::to_string(tables.size()) + "\n";
  for (const TableInfo& t : tables) {
    *out += "  " + t.name + (t.system ? " (system)" : "") + ": ";
    if (!t.unreadable.empty()) {
      *out += "unreadable: " + t.unreadable + "\n";
      continue;
    }
    *out += std::to_string(*t.held) + (*t.held == 1 ? " row" : " rows");
    if (*t.counted != *t.held) *out += " (its definition counts " + std::to_string(*t.counted) + ")";
    *out += "\n";
  }
}

void AppendJson(const jet::Header& h, uint32_t pages, const std::vector<TableInfo>& tables,
                std::string* out) {
  nlohmann::ordered_json j;
  j["format"] = FormatName(h);
  j["page_size"] = h.page_size();
  j["pages"] = pages;
  j["code_page"] = h.code_page;
  j["sort_order"] = h.sort_order;
  j["encrypted"] = h.encrypted();
  j["tables"] = nlohmann::ordered_json::array();
  for (const TableInfo& t : tables) {
    nlohmann::ordered_json e;
    e["name"] = t.name;
    e["system"] = t.system;
    if (t.unreadable.empty()) {
      e["rows_counted"] = *t.counted;
      e["rows_held"] = *t.held;
    } else {
      e["unreadable"] = t.unreadable;
    }
    j["tables"].push_back(std::move(e));
  }
  *out += j.dump(2) + "\n";
}

}  // namespace

int RunInfo(const InfoArgs& args, jet::Env* env) {
  std::unique_ptr<jet::Database> db;
  jet::Status s = jet::Database::Open(env, PathFromUtf8(args.db), &db);
  if (!s.ok()) return Fail(Command::kInfo, args.db, s);
  std::vector<TableInfo> tables;
  for (const jet::CatalogEntry* e : db->catalog().Tables(true)) {
    TableInfo t;
    t.name = e->name;
    t.system = e->is_system();
    s = ReadTableInfo(db.get(), *e, &t);
    if (!s.ok()) return Fail(Command::kInfo, args.db, s);
    tables.push_back(std::move(t));
  }
  Output out;
  if (args.json) {
    AppendJson(db->header(), db->pager()->page_count(), tables, &out.buffer());
  } else {
    AppendText(db->header(), db->pager()->page_count(), tables, &out.buffer());
  }
  return out.Finish() ? kExitDone : kExitFailed;
}

}  // namespace jetdb
