// The repair plan's verdict on a table whose index entries and rows
// disagree: the index is rebuilt when the evidence points at it, and the
// rows are lost when it points at them. Small built tables, values changed
// in place, the plan read directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "jet/base/coding.h"
#include "jet/builder/builder.h"
#include "jet/read/database.h"
#include "jet/read/index_reader.h"
#include "jet/read/live_rows.h"
#include "jet/read/row_fetch.h"
#include "jet/repair/plan.h"
#include "tests/test_files.h"

namespace {

namespace fs = std::filesystem;
using test_files::ReadAll;
using test_files::ScratchDir;
using test_files::WriteAll;

// Voci: an autonumber key and an index on a text column; Sola: the text
// index alone. Enough rows for several data pages and index leaves.
constexpr const char* kRecipe = R"({"seed": 11, "tables": [
  {"name": "Voci", "rows": 400,
   "columns": [{"name": "Id", "type": "long", "autonumber": true},
               {"name": "Nome", "type": "text", "length": 40, "min_length": 20, "max_length": 40}],
   "indexes": [{"name": "PrimaryKey", "columns": ["Id"], "primary": true},
               {"name": "PerNome", "columns": ["Nome"]}]},
  {"name": "Sola", "rows": 400,
   "columns": [{"name": "Nome", "type": "text", "length": 40, "min_length": 20, "max_length": 40}],
   "indexes": [{"name": "PerNome", "columns": ["Nome"]}]}]})";

// Where each live row of a table lies, and the leaf of a named index each
// row's entry sits on.
struct TableLayout {
  std::vector<jet::RowPointer> rows;
  std::map<uint32_t, std::vector<jet::RowPointer>> rows_by_page;
  std::map<uint32_t, std::vector<jet::RowPointer>> rows_by_leaf;  // of the index
};

void ReadLayout(const fs::path& db_path, const std::string& table, const std::string& index,
                TableLayout* out) {
  std::unique_ptr<jet::Database> db;
  ASSERT_TRUE(jet::Database::Open(jet::DefaultEnv(), db_path, &db).ok());
  const jet::CatalogEntry* e = db->catalog().FindTable(table);
  ASSERT_NE(e, nullptr);
  jet::TableDef def;
  ASSERT_TRUE(db->ReadTable(*e, &def).ok());
  ASSERT_TRUE(jet::ForEachLiveRow(db->pager(), def, jet::ForeignPage::kRefuse,
                                  [&](jet::RowPointer p, const uint8_t*, size_t) {
                                    out->rows.push_back(p);
                                    out->rows_by_page[p.page].push_back(p);
                                    return jet::Status::Ok();
                                  })
                  .ok());
  for (const jet::LogicalIndex& li : def.logical_indexes) {
    if (li.name != index) continue;
    const jet::PhysicalIndex& pi = def.physical_indexes[li.physical_index];
    jet::IndexWalker walker = jet::WalkIndex(db->pager(), def.page, pi.root_page, index);
    uint32_t leaf = 0;
    walker.set_page_observer([&leaf](const jet::IndexPage& page) {
      if (page.leaf()) leaf = page.number();
    });
    for (;;) {
      jet::IndexEntry entry;
      bool done = false;
      ASSERT_TRUE(walker.Next(&entry, &done).ok());
      if (done) break;
      out->rows_by_leaf[leaf].push_back(entry.row);
    }
  }
}

// The file offset of column `column`'s value in the row at `p`.
size_t ValueOffset(jet::Database* db, const jet::TableDef& def, jet::RowPointer p,
                   const std::string& column, size_t* size) {
  jet::RowLocation loc;
  EXPECT_TRUE(jet::FetchRow(db->pager(), p, &loc).ok());
  jet::RowView row;
  EXPECT_TRUE(row.Decode(db->format(), def, loc.data(), loc.size()).ok());
  jet::Field field;
  for (const jet::ColumnDef& c : def.columns) {
    if (c.name == column) {
      EXPECT_TRUE(row.GetField(c, &field).ok());
    }
  }
  *size = field.size;
  return static_cast<size_t>(loc.physical.page) * db->format().page_size +
         static_cast<size_t>(field.data - loc.page->data());
}

// Another letter or digit in place of the value's last one: the row still
// reads, its key is another.
void ChangeText(std::string* bytes, size_t at, size_t size) {
  for (size_t i = at + size; i-- > at;) {
    char& c = (*bytes)[i];
    if (!std::isalnum(static_cast<unsigned char>(c))) continue;
    c = c == 'z' ? 'a' : c == 'Z' ? 'A' : c == '9' ? '0' : static_cast<char>(c + 1);
    return;
  }
  ADD_FAILURE() << "no letter in the value";
}

// `db_path`'s bytes with `columns` changed in the rows `rows` of `table`.
std::string Changed(const fs::path& db_path, const std::string& table,
                    const std::vector<jet::RowPointer>& rows,
                    const std::vector<std::string>& columns) {
  std::string bytes = ReadAll(db_path);
  std::unique_ptr<jet::Database> db;
  EXPECT_TRUE(jet::Database::Open(jet::DefaultEnv(), db_path, &db).ok());
  jet::TableDef def;
  EXPECT_TRUE(db->ReadTable(*db->catalog().FindTable(table), &def).ok());
  for (jet::RowPointer p : rows) {
    for (const std::string& column : columns) {
      size_t size = 0;
      const size_t at = ValueOffset(db.get(), def, p, column, &size);
      if (column == "Id")
        jet::PutU32(reinterpret_cast<uint8_t*>(bytes.data() + at),
                    jet::GetU32(reinterpret_cast<const uint8_t*>(bytes.data() + at)) ^ 1);
      else
        ChangeText(&bytes, at, size);
    }
  }
  return bytes;
}

bool Names(const std::vector<std::string>& lines, const std::string& what) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.find(what) != std::string::npos; });
}

TEST(IndexVerdict, TheIndexOrItsRowsAsTheEvidenceSays) {
  const ScratchDir dir("index-verdict");
  const fs::path built = dir / "built.mdb";
  jet::Recipe recipe;
  ASSERT_TRUE(jet::ParseRecipe(kRecipe, jet::JetVersion::kJet4, &recipe).ok());
  ASSERT_TRUE(jet::BuildDatabase(jet::DefaultEnv(), built, jet::JetVersion::kJet4, recipe).ok());
  TableLayout voci, sola;
  ASSERT_NO_FATAL_FAILURE(ReadLayout(built, "Voci", "PerNome", &voci));
  ASSERT_NO_FATAL_FAILURE(ReadLayout(built, "Sola", "PerNome", &sola));
  ASSERT_GT(voci.rows_by_page.size(), 2u);
  ASSERT_GT(sola.rows_by_leaf.size(), 2u);
  // Rows of Sola on more than one data page whose entries share one leaf.
  std::vector<jet::RowPointer> one_leaf;
  for (const auto& [leaf, rows] : sola.rows_by_leaf) {
    std::set<uint32_t> pages;
    for (jet::RowPointer p : rows) pages.insert(p.page);
    if (pages.size() > 1 && rows.size() > 2) {
      one_leaf.assign(rows.begin(), rows.begin() + 3);
      break;
    }
  }
  ASSERT_FALSE(one_leaf.empty());
  const std::vector<jet::RowPointer> one_page = sola.rows_by_page.begin()->second;
  const struct {
    const char* name;
    std::string table;
    std::vector<jet::RowPointer> rows;
    std::vector<std::string> columns;
    const char* rebuilt;  // the index rebuilt; null: rows lost
  } cases[] = {
      {"text changed on one data page, the primary key naming its rows", "Voci",
       voci.rows_by_page.begin()->second, {"Nome"}, "index Voci.PerNome from rows"},
      {"key and text of one row changed: both its entries speak against it", "Voci",
       {voci.rows[voci.rows.size() / 2]}, {"Id", "Nome"}, nullptr},
      {"one index alone, its disagreeing entries on one leaf, the rows on several pages",
       "Sola", one_leaf, {"Nome"}, "index Sola.PerNome from rows"},
      {"one index alone, the rows of one data page against entries on several leaves", "Sola",
       one_page, {"Nome"}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path damaged = dir / "damaged.mdb";
    WriteAll(damaged, Changed(built, c.table, c.rows, c.columns));
    std::unique_ptr<jet::Database> db;
    ASSERT_TRUE(jet::Database::Open(jet::DefaultEnv(), damaged, &db).ok());
    jet::RepairPlan plan;
    ASSERT_TRUE(jet::PlanRepair(db->pager(), &plan).ok());
    if (c.rebuilt) {
      EXPECT_FALSE(plan.loss) << plan.loss->what;
      EXPECT_TRUE(Names(plan.rebuilt, c.rebuilt)) << ::testing::PrintToString(plan.rebuilt);
      continue;
    }
    ASSERT_TRUE(plan.loss);
    EXPECT_NE(plan.loss->what.find("contradicted by the table's indexes"), std::string::npos)
        << plan.loss->what;
    EXPECT_EQ(plan.loss->rows_at_stake, c.rows.size());
    EXPECT_FALSE(Names(plan.rebuilt, "PerNome")) << ::testing::PrintToString(plan.rebuilt);
  }
}

}  // namespace
