// The one walk over a table's live rows: what each caller's rule does with a
// page the table's usage map marks that is not one of its data pages, on a
// small built database with one data page's header patched.
#include "jet/read/live_rows.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "jet/base/coding.h"
#include "jet/builder/builder.h"
#include "jet/builder/builder_recipe.h"
#include "jet/format/data_page.h"
#include "jet/read/database.h"
#include "tests/test_files.h"

namespace jet {
namespace {

namespace fs = std::filesystem;

// Two tables; Alfa's rows fill several data pages.
constexpr const char* kRecipe = R"({
  "seed": 3,
  "tables": [
    {"name": "Alfa", "rows": 300,
     "columns": [{"name": "Id", "type": "long", "autonumber": true},
                 {"name": "Testo", "type": "text", "length": 60}]},
    {"name": "Beta", "rows": 5,
     "columns": [{"name": "Id", "type": "long", "autonumber": true}]}
  ]
})";

// How the test patches the header of one of Alfa's data pages (both formats
// keep the page type at 0 and the owner at 4).
enum class Patch { kNone, kOtherTablesPage, kLongValuePage, kIndexPage };

struct Case {
  const char* name;
  Patch patch;
  ForeignPage rule;
  // What the walk gives: every row, all but the patched page's, or a refusal.
  enum class Rows { kAll, kAllButPatched, kRefused } rows;
  bool reported;  // the observer hears of the patched page
};

class LiveRowWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Recipe recipe;
    ASSERT_TRUE(ParseRecipe(kRecipe, JetVersion::kJet4, &recipe).ok());
    ASSERT_TRUE(BuildDatabase(DefaultEnv(), dir_ / "built.mdb", JetVersion::kJet4, recipe).ok());
    std::ifstream in(dir_ / "built.mdb", std::ios::binary);
    bytes_.assign(std::istreambuf_iterator<char>(in), {});
  }

  Status Open(const std::vector<uint8_t>& bytes, std::unique_ptr<Database>* db, TableDef* alfa,
              uint32_t* beta_page) {
    const fs::path path = dir_ / "patched.mdb";
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
    }
    JET_RETURN_IF_ERROR(Database::Open(DefaultEnv(), path, db));
    *beta_page = (*db)->catalog().FindTable("Beta")->table_page();
    return (*db)->ReadTable(*(*db)->catalog().FindTable("Alfa"), alfa);
  }

  test_files::ScratchDir dir_{"live-rows"};
  std::vector<uint8_t> bytes_;
};

TEST_F(LiveRowWalkTest, ForeignPageRule) {
  using Rows = Case::Rows;
  const Case cases[] = {
      {"sound/skip", Patch::kNone, ForeignPage::kSkip, Rows::kAll, false},
      {"sound/refuse", Patch::kNone, ForeignPage::kRefuse, Rows::kAll, false},
      {"sound/report", Patch::kNone, ForeignPage::kReport, Rows::kAll, false},
      {"other table's/skip", Patch::kOtherTablesPage, ForeignPage::kSkip, Rows::kAllButPatched,
       false},
      {"other table's/refuse", Patch::kOtherTablesPage, ForeignPage::kRefuse, Rows::kRefused,
       false},
      {"other table's/report", Patch::kOtherTablesPage, ForeignPage::kReport, Rows::kAllButPatched,
       true},
      {"long-value/skip", Patch::kLongValuePage, ForeignPage::kSkip, Rows::kAllButPatched, false},
      // A table without long-value maps of its own lists its long-value pages.
      {"long-value/refuse", Patch::kLongValuePage, ForeignPage::kRefuse, Rows::kAllButPatched,
       false},
      {"long-value/report", Patch::kLongValuePage, ForeignPage::kReport, Rows::kAllButPatched,
       true},
      {"index/skip", Patch::kIndexPage, ForeignPage::kSkip, Rows::kAllButPatched, false},
      {"index/refuse", Patch::kIndexPage, ForeignPage::kRefuse, Rows::kRefused, false},
      {"index/report", Patch::kIndexPage, ForeignPage::kReport, Rows::kAllButPatched, true},
  };

  // The sound database: Alfa's pages and the rows on each.
  std::unique_ptr<Database> db;
  TableDef alfa;
  uint32_t beta_page = 0;
  ASSERT_TRUE(Open(bytes_, &db, &alfa, &beta_page).ok());
  LiveRowWalk sound(db->pager(), &alfa, ForeignPage::kRefuse);
  std::vector<RowPointer> all;
  for (;;) {
    LiveRow row;
    bool has = false;
    ASSERT_TRUE(sound.Next(&row, &has).ok());
    if (!has) break;
    all.push_back(row.pointer);
  }
  ASSERT_EQ(all.size(), 300u);
  ASSERT_GE(sound.pages().size(), 3u);
  const uint32_t patched = sound.pages()[1];  // a page in the middle
  std::vector<RowPointer> all_but_patched;
  for (RowPointer p : all)
    if (p.page != patched) all_but_patched.push_back(p);
  ASSERT_LT(all_but_patched.size(), all.size());
  const size_t page_size = db->pager()->page_size();
  db.reset();

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = bytes_;
    uint8_t* page = bytes.data() + size_t{patched} * page_size;
    uint8_t reported_type = 0x01;
    switch (c.patch) {
      case Patch::kNone: break;
      case Patch::kOtherTablesPage: PutU32(page + 4, beta_page); break;
      case Patch::kLongValuePage: PutU32(page + 4, kLongValueOwner); break;
      case Patch::kIndexPage: page[0] = reported_type = 0x04; break;
    }
    ASSERT_TRUE(Open(bytes, &db, &alfa, &beta_page).ok());
    std::vector<std::pair<uint32_t, uint8_t>> reports;
    WalkObserver observer;
    observer.foreign_page = [&](uint32_t p, uint8_t type) { reports.emplace_back(p, type); };
    LiveRowWalk walk(db->pager(), &alfa, c.rule, observer);
    std::vector<RowPointer> rows;
    Status s;
    for (;;) {
      LiveRow row;
      bool has = false;
      s = walk.Next(&row, &has);
      if (!s.ok() || !has) break;
      rows.push_back(row.pointer);
    }
    switch (c.rows) {
      case Rows::kAll:
        EXPECT_TRUE(s.ok()) << s.ToString();
        EXPECT_EQ(rows, all);
        break;
      case Rows::kAllButPatched:
        EXPECT_TRUE(s.ok()) << s.ToString();
        EXPECT_EQ(rows, all_but_patched);
        break;
      case Rows::kRefused:
        // Before the first row: a copy never starts on a table it refuses.
        EXPECT_EQ(s.code(), Status::Code::kUnsupported) << s.ToString();
        EXPECT_NE(s.message().find("page " + std::to_string(patched)), std::string::npos)
            << s.message();
        EXPECT_TRUE(rows.empty());
        break;
    }
    if (c.reported) {
      EXPECT_EQ(reports, (std::vector<std::pair<uint32_t, uint8_t>>{{patched, reported_type}}));
    } else {
      EXPECT_TRUE(reports.empty());
    }
    db.reset();
  }
}

}  // namespace
}  // namespace jet
