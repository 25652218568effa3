#include <gtest/gtest.h>

#include "maintenance/compact_and_replace.h"
#include "tests/doubles/fakes.h"

namespace {

using fakes::Journal;
using maintenance::kRepairTargets;
using platform::Pressed;

class CompactAndReplaceTest : public ::testing::Test {
 public:
  void Run(size_t row) { maintenance::CompactAndReplace(kRepairTargets[row], directory, services); }

  Journal journal;
  fakes::FakeMessageBoxes boxes{journal};
  fakes::FakeBusyPointer pointer{journal};
  fakes::FakeFileSystem files{journal};
  fakes::FakeEngineFactory factory{journal, files};
  maintenance::Services services{boxes, pointer, files, factory, nullptr};
  settings::DataDirectory directory{L"D:\\Dati", true};
};

TEST_F(CompactAndReplaceTest, TableHoldsTheFourRows) {
  const char* expected[][6] = {
      {"Command1", "\\Dormivel.Mdb", "\\DormivelCo.Mdb", "DORMIVEL",
       "Ripara/Compatta DataBase DORMIVEL. Vuoi Proseguire ?", "ERRORE RIPRISTINO DORMIVEL"},
      {"Command2", "\\MirTan.Mdb", "\\MirTanCo.Mdb", "MIRTAN",
       "Ripara/Compatta DataBase MIRTAN. Vuoi Proseguire ?", "ERRORE RIPRISTINO MIRTAN"},
      {"Command4", "\\RX0417.Mdb", "\\RX0417Co.Mdb", "RX0417",
       "Ripara/Compatta DataBase RX0417. Vuoi Proseguire ?", "ERRORE RIPRISTINO RX0417"},
      {"Command5", "\\TORVANE.Mdb", "\\TORVANECo.Mdb", "TORVANE",
       "Ripara/Compatta DataBase TORVANE. Vuoi Proseguire ?", "ERRORE RIPRISTINO TORVANE"},
  };
  for (size_t i = 0; i < 4; ++i) {
    const auto& t = kRepairTargets[i];
    const std::wstring fields[] = {std::wstring(t.button),    std::wstring(t.database_file),
                                   std::wstring(t.copy_file), std::wstring(t.label),
                                   std::wstring(t.prompt),    std::wstring(t.error_message)};
    for (size_t f = 0; f < 6; ++f) EXPECT_EQ(fakes::Narrow(fields[f]), expected[i][f]);
  }
}

TEST_F(CompactAndReplaceTest, SuccessCompactsReplacesAndReports) {
  files.files[L"D:\\Dati\\MirTan.Mdb"] = "old";
  Run(1);
  EXPECT_EQ(journal, (Journal{
                         "box: Ripara/Compatta DataBase MIRTAN. Vuoi Proseguire ?",
                         "pointer: hourglass",
                         "create engine",
                         "compact: D:\\Dati\\MirTan.Mdb -> D:\\Dati\\MirTanCo.Mdb",
                         "replace: D:\\Dati\\MirTanCo.Mdb -> D:\\Dati\\MirTan.Mdb",
                         "delete: D:\\Dati\\MirTanCo.Mdb",
                         "box: OPERAZIONE TERMINATA",
                         "pointer: default",
                     }));
  EXPECT_EQ(files.files,
            (std::map<std::wstring, std::string>{{L"D:\\Dati\\MirTan.Mdb", "compacted:old"}}));
  ASSERT_EQ(boxes.shown.size(), 2u);
  EXPECT_EQ(boxes.shown[0],
            (platform::MessageBoxRequest{L"Ripara/Compatta DataBase MIRTAN. Vuoi Proseguire ?",
                                         L"COMPATTA DATA-BASE", platform::Buttons::kYesNo,
                                         platform::DefaultButton::kFirst, platform::Icon::kNone}));
  EXPECT_EQ(boxes.shown[1],
            (platform::MessageBoxRequest{L"OPERAZIONE TERMINATA", L"Riparazione Database",
                                         platform::Buttons::kOk, platform::DefaultButton::kFirst,
                                         platform::Icon::kInformation}));
}

TEST_F(CompactAndReplaceTest, NoTouchesNothing) {
  files.files[L"D:\\Dati\\Dormivel.Mdb"] = "old";
  boxes.answers = {Pressed::kNo};
  Run(0);
  EXPECT_EQ(journal, (Journal{"box: Ripara/Compatta DataBase DORMIVEL. Vuoi Proseguire ?"}));
  EXPECT_EQ(factory.created, 0);
  EXPECT_EQ(files.files.size(), 1u);
}

TEST_F(CompactAndReplaceTest, AnyAnswerButNoGoesOn) {
  files.files[L"D:\\Dati\\Dormivel.Mdb"] = "old";
  boxes.answers = {Pressed::kOther};
  Run(0);
  EXPECT_EQ(boxes.shown.back().text, L"OPERAZIONE TERMINATA");
}

// Each failing step: the row's error, in the same box as success, and the
// files as that step leaves them.
TEST_F(CompactAndReplaceTest, EachFailingStepReportsTheRowError) {
  struct Case {
    const char* name;
    std::function<void(CompactAndReplaceTest&)> arrange;
    std::map<std::wstring, std::string> files_after;
  } cases[] = {
      {"engine cannot be created",
       [](auto& t) { t.factory.can_create = false; },
       {{L"D:\\Dati\\TORVANE.Mdb", "old"}}},
      {"compaction fails",
       [](auto& t) { t.factory.engine_succeeds = false; },
       {{L"D:\\Dati\\TORVANE.Mdb", "old"}}},
      {"database missing", [](auto& t) { t.files.files.clear(); }, {}},
      {"leftover copy stays",
       [](auto& t) { t.files.files[L"D:\\Dati\\TORVANECo.Mdb"] = "leftover"; },
       {{L"D:\\Dati\\TORVANE.Mdb", "old"}, {L"D:\\Dati\\TORVANECo.Mdb", "leftover"}}},
      {"replace fails: database intact, copy stays",
       [](auto& t) { t.files.fail_replace = true; },
       {{L"D:\\Dati\\TORVANE.Mdb", "old"}, {L"D:\\Dati\\TORVANECo.Mdb", "compacted:old"}}},
      {"delete fails after the replace",
       [](auto& t) { t.files.fail_delete = true; },
       {{L"D:\\Dati\\TORVANE.Mdb", "compacted:old"}}},
  };
  for (const Case& c : cases) {
    journal.clear();
    boxes.shown.clear();
    files.files.clear();
    files.fail_replace = files.fail_delete = false;
    factory.can_create = true;
    factory.engine_succeeds = true;
    services.engine.reset();
    files.files[L"D:\\Dati\\TORVANE.Mdb"] = "old";
    c.arrange(*this);
    Run(3);
    ASSERT_EQ(boxes.shown.size(), 2u) << c.name;
    EXPECT_EQ(boxes.shown[1],
              (platform::MessageBoxRequest{L"ERRORE RIPRISTINO TORVANE", L"Riparazione Database",
                                           platform::Buttons::kOk, platform::DefaultButton::kFirst,
                                           platform::Icon::kInformation}))
        << c.name;
    EXPECT_EQ(journal.back(), "pointer: default") << c.name;
    EXPECT_EQ(files.files, c.files_after) << c.name;
  }
}

TEST_F(CompactAndReplaceTest, UnusableDirectoryTouchesNoFileAndNoEngine) {
  directory = settings::DataDirectory{std::wstring(180, L'\0'), false};
  Run(2);
  EXPECT_EQ(journal,
            (Journal{"box: Ripara/Compatta DataBase RX0417. Vuoi Proseguire ?",
                     "pointer: hourglass", "box: ERRORE RIPRISTINO RX0417", "pointer: default"}));
}

TEST_F(CompactAndReplaceTest, EmptyDirectoryGivesBareFileTexts) {
  directory = settings::DataDirectory{L"", true};
  files.files[L"\\RX0417.Mdb"] = "old";
  Run(2);
  EXPECT_EQ(files.files, (std::map<std::wstring, std::string>{{L"\\RX0417.Mdb", "compacted:old"}}));
}

TEST_F(CompactAndReplaceTest, EngineIsCreatedOnceAndReused) {
  files.files[L"D:\\Dati\\Dormivel.Mdb"] = "a";
  files.files[L"D:\\Dati\\MirTan.Mdb"] = "b";
  Run(0);
  Run(1);
  Run(0);
  EXPECT_EQ(factory.created, 1);
  EXPECT_EQ(std::count(journal.begin(), journal.end(),
                       "box: Ripara/Compatta DataBase DORMIVEL. Vuoi Proseguire ?"),
            2);
}

TEST_F(CompactAndReplaceTest, FailedCreationIsRetriedByTheNextRepair) {
  files.files[L"D:\\Dati\\Dormivel.Mdb"] = "a";
  factory.can_create = false;
  Run(0);
  factory.can_create = true;
  Run(0);
  EXPECT_EQ(boxes.shown.back().text, L"OPERAZIONE TERMINATA");
}

}  // namespace
