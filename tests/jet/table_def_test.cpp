// Table definitions of the corpus as the reader decodes them: columns,
// indexes and relationships, descending index columns, deleted columns.
#include <gtest/gtest.h>

#include <filesystem>

#include "jet/read/database.h"
#include "tests/jet/corpus.h"

namespace jet {
namespace {

using testing::Corpus;

TEST(TableDefTest, ColumnsIndexesAndRelationships) {
  REQUIRE_CORPUS();
  std::unique_ptr<Database> db;
  ASSERT_TRUE(Database::Open(DefaultEnv(), Corpus() / "V2000_indexTestV2000.mdb", &db).ok());
  int tables = 0, with_pk = 0, foreign = 0;
  for (const CatalogEntry* e : db->catalog().Tables(true)) {
    TableDef t;
    ASSERT_TRUE(db->ReadTable(*e, &t).ok()) << e->name;
    ++tables;
    EXPECT_EQ(t.columns.size(), t.column_count);
    for (const auto& lx : t.logical_indexes) {
      ASSERT_LT(lx.physical_index, t.physical_indexes.size());
      const PhysicalIndex& px = t.physical_indexes[lx.physical_index];
      EXPECT_FALSE(px.columns.empty()) << e->name << "." << lx.name;
      EXPECT_LT(px.root_page, db->pager()->page_count());
      if (lx.primary()) {
        ++with_pk;
        EXPECT_TRUE(px.unique());
      }
      if (lx.foreign()) {
        ++foreign;
        // A relationship names the other table's definition page.
        PageRef p;
        ASSERT_TRUE(db->pager()->Get(lx.rel_table_page, &p).ok());
        EXPECT_EQ(p->data()[0], static_cast<uint8_t>(PageType::kTableDef));
      }
    }
  }
  EXPECT_GT(tables, 3);
  EXPECT_GT(with_pk, 0);
  EXPECT_GT(foreign, 0);
}

TEST(TableDefTest, DescendingIndexColumn) {
  REQUIRE_CORPUS();
  for (const char* name : {"V1997_compIndexTestV1997.mdb", "V2003_compIndexTestV2003.mdb"}) {
    SCOPED_TRACE(name);
    std::unique_ptr<Database> db;
    TableDef t;
    ASSERT_NO_FATAL_FAILURE(testing::OpenCorpusTable(name, "Table1", &db, &t));
    ASSERT_EQ(t.physical_indexes.size(), 1u);
    ASSERT_EQ(t.physical_indexes[0].columns.size(), 1u);
    EXPECT_FALSE(t.physical_indexes[0].columns[0].ascending());
    EXPECT_EQ(t.logical_indexes[0].name, "CD_AGENTE");
  }
}

// A deleted column leaves a gap in the column numbers; export order is by
// number.
TEST(TableDefTest, DeletedAndAddedColumns) {
  REQUIRE_CORPUS();
  std::unique_ptr<Database> db;
  ASSERT_TRUE(Database::Open(DefaultEnv(), Corpus() / "V2000_indexTestV2000.mdb", &db).ok());
  TableDef t;
  ASSERT_TRUE(db->ReadTable(*db->catalog().FindTable("Table1"), &t).ok());
  std::vector<std::string> names;
  for (const auto* c : t.ColumnsInOrder()) names.push_back(c->name);
  EXPECT_EQ(names, (std::vector<std::string>{"id", "otherfk1", "otherfk2", "data", "otherfk3"}));
  EXPECT_EQ(t.ColumnsInOrder().front()->number, 1);  // column 0 was deleted
}

}  // namespace
}  // namespace jet
