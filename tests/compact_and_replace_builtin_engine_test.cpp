// One repair end to end with the real file system and the built-in engine.
#include <gtest/gtest.h>

#include <filesystem>

#include "jet/check/check.h"
#include "maintenance/compact_and_replace.h"
#include "platform/builtin_engine.h"
#include "tests/doubles/fakes.h"
#include "tests/test_files.h"

namespace fs = std::filesystem;

namespace {

class CompactAndReplaceBuiltinEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source_ = fs::path(UTD_SHARED_DIR) / "corpus" / "V2003_delTestV2003.mdb";
    if (!fs::exists(source_))
      GTEST_SKIP() << "../shared/corpus is absent: repair of a real database not tested";
    fs::create_directories(root_ / "Dati");
    fs::copy_file(source_, root_ / "Dati" / "MirTan.Mdb");
    fs::permissions(root_ / "Dati" / "MirTan.Mdb", fs::perms::owner_write, fs::perm_options::add);
#ifdef _WIN32
    directory_ = {(root_ / "Dati").wstring(), true};
    files_ = platform::MakeSystemFileSystem();
    factory_ = platform::MakeBuiltinEngineFactory();
#else
    directory_ = {L"C:\\Dati", true};
    files_ = platform::MakeSystemFileSystem(root_.path().string());
    factory_ = platform::MakeBuiltinEngineFactory(root_.path().string());
#endif
  }

  void Repair() {
    maintenance::Services services{boxes_, pointer_, *files_, *factory_, nullptr};
    maintenance::CompactAndReplace(maintenance::kRepairTargets[1], directory_, services);
  }

  fs::path source_;
  test_files::ScratchDir root_{"repair"};
  settings::DataDirectory directory_;
  fakes::Journal journal_;
  fakes::FakeMessageBoxes boxes_{journal_};
  fakes::FakeBusyPointer pointer_{journal_};
  std::unique_ptr<platform::FileSystem> files_;
  std::unique_ptr<platform::EngineFactory> factory_;
};

TEST_F(CompactAndReplaceBuiltinEngineTest, CompactsTheDatabaseInPlace) {
  Repair();
  EXPECT_EQ(boxes_.shown.back().text, L"OPERAZIONE TERMINATA");
  const fs::path database = root_ / "Dati" / "MirTan.Mdb";
  EXPECT_FALSE(fs::exists(root_ / "Dati" / "MirTanCo.Mdb"));
  EXPECT_LE(fs::file_size(database), fs::file_size(source_));
  jet::CheckReport report;
  ASSERT_TRUE(jet::CheckDatabase(jet::DefaultEnv(), database, {}, &report).ok());
  EXPECT_TRUE(report.sound());
}

TEST_F(CompactAndReplaceBuiltinEngineTest, LeftoverCopyFailsAndStays) {
  test_files::WriteAll(root_ / "Dati" / "MirTanCo.Mdb", "leftover");
  const auto before = fs::file_size(root_ / "Dati" / "MirTan.Mdb");
  Repair();
  EXPECT_EQ(boxes_.shown.back().text, L"ERRORE RIPRISTINO MIRTAN");
  EXPECT_EQ(fs::file_size(root_ / "Dati" / "MirTanCo.Mdb"), 8u);
  EXPECT_EQ(fs::file_size(root_ / "Dati" / "MirTan.Mdb"), before);
}

TEST_F(CompactAndReplaceBuiltinEngineTest, MissingDatabaseFails) {
  fs::remove(root_ / "Dati" / "MirTan.Mdb");
  Repair();
  EXPECT_EQ(boxes_.shown.back().text, L"ERRORE RIPRISTINO MIRTAN");
  EXPECT_TRUE(fs::is_empty(root_ / "Dati"));
}

}  // namespace
