#include "jet/check/check.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "jet/base/coding.h"
#include "jet/base/env.h"
#include "jet/check/row_bitmap.h"
#include "tests/test_files.h"

namespace jet {
namespace {

namespace fs = std::filesystem;

fs::path CorpusDir() { return fs::path(UTD_SHARED_DIR) / "corpus"; }

std::string Describe(const CheckReport& r) {
  std::string s;
  for (const CheckFinding& f : r.findings) s += "\n  " + f.ToString();
  return s;
}

TEST(CheckCorpus, EveryDatabaseIsSoundButThePasswordProtectedOneIsRefused) {
  if (!fs::exists(CorpusDir())) GTEST_SKIP() << "corpus absent: " << CorpusDir();
  size_t checked = 0;
  for (const auto& entry : fs::directory_iterator(CorpusDir())) {
    if (entry.path().extension() != ".mdb") continue;
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    CheckReport report;
    Status s = CheckDatabase(DefaultEnv(), entry.path(), CheckOptions(), &report);
    if (name.rfind("password_", 0) == 0) {
      EXPECT_EQ(s.code(), Status::Code::kPasswordProtected) << s.ToString();
      EXPECT_NE(s.message().find("password"), std::string::npos);
      continue;
    }
    ASSERT_TRUE(s.ok()) << s.ToString();
    EXPECT_TRUE(report.sound()) << report.damage << " damage:" << Describe(report);
    EXPECT_GT(report.tables, 3u);
    EXPECT_GT(report.index_entries, 0u);
    ++checked;
  }
  EXPECT_GE(checked, 30u);
}

// A damaged copy of a corpus file in a temporary directory.
class DamagedCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(CorpusDir())) GTEST_SKIP() << "corpus absent: " << CorpusDir();
  }
  fs::path Copy(const char* name) {
    fs::path to = dir_ / name;
    fs::copy_file(CorpusDir() / name, to);
    fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write);
    std::ifstream in(to, std::ios::binary);
    bytes_.assign(std::istreambuf_iterator<char>(in), {});
    page_size_ = bytes_.size() > 0x14 && bytes_[0x14] == 0 ? 2048 : 4096;
    return to;
  }
  void Save(const fs::path& to) {
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes_.data()),
              static_cast<std::streamsize>(bytes_.size()));
  }
  uint8_t* Page(uint32_t n) { return bytes_.data() + size_t{n} * page_size_; }
  // Offset of row `r` of data page `n` within the page (Jet 4 layout).
  uint16_t RowStart(uint32_t n, uint16_t r) { return GetU16(Page(n) + 14 + 2 * r) & 0x1fff; }
  uint8_t* Slot(uint32_t n, uint16_t r) { return Page(n) + 14 + 2 * r; }

  CheckReport Check(const fs::path& path) {
    CheckReport report;
    Status s = CheckDatabase(DefaultEnv(), path, CheckOptions(), &report);
    EXPECT_TRUE(s.ok()) << s.ToString();
    return report;
  }
  static bool Mentions(const CheckReport& r, const std::string& object, const std::string& text) {
    for (const CheckFinding& f : r.findings)
      if (f.kind == CheckFinding::Kind::kDamage && f.object.find(object) != std::string::npos &&
          f.message.find(text) != std::string::npos)
        return true;
    return false;
  }

  test_files::ScratchDir dir_{"check"};
  std::vector<uint8_t> bytes_;
  size_t page_size_ = 4096;
};

// The checker's bits per row: a page's rows below 64 in a word, the rest in a
// block it grows into; cleared pages give their room to the next.
TEST(RowBitmapTest, RowsOfEveryNumberSetVisitedAndCleared) {
  RowBitmap bits;
  bits.Resize(8);
  const std::vector<uint8_t> rows = {0, 5, 63, 64, 200, 255};
  for (uint8_t r : {uint8_t{5}, uint8_t{0}, uint8_t{63}}) bits.Set({3, r});
  bits.Set({4, 255});  // a first row past 63
  for (uint8_t r : {uint8_t{64}, uint8_t{200}, uint8_t{255}}) bits.Set({3, r});  // grows
  std::vector<uint8_t> seen;
  bits.ForEachInPage(3, [&](RowPointer p) { seen.push_back(p.row); });
  EXPECT_EQ(seen, rows);
  EXPECT_TRUE(bits.Get({4, 255}));
  EXPECT_FALSE(bits.Get({4, 0}));
  EXPECT_FALSE(bits.Get({3, 1}));
  EXPECT_FALSE(bits.Get({9, 0})) << "a page past the end holds nothing";
  bits.ClearPage(3);
  bits.ClearPage(4);
  for (uint8_t r : rows) EXPECT_FALSE(bits.Get({3, r}));
  // Reused blocks come back empty.
  bits.Set({6, 1});
  bits.Set({7, 100});
  seen.clear();
  bits.ForEachInPage(6, [&](RowPointer p) { seen.push_back(p.row); });
  bits.ForEachInPage(7, [&](RowPointer p) { seen.push_back(p.row); });
  EXPECT_EQ(seen, (std::vector<uint8_t>{1, 100}));
}

// One structure damaged in a copy of a corpus file: the checker finds it and
// names the object and what is wrong.
TEST_F(DamagedCopy, EachDamageIsFoundAndNamed) {
  struct Case {
    const char* name;
    const char* file;
    std::function<void()> damage;  // patches bytes_
    const char* object;
    const char* finding;
  };
  const Case cases[] = {
      {"free bit on a used page", "V2000_delTestV2000.mdb",
       [this] {
         // The global usage map (page 1, row 0) marks free pages; mark page 2,
         // the catalog's definition, as free.
         uint8_t* map = Page(1) + RowStart(1, 0);
         ASSERT_EQ(map[0], 0);            // inline map
         ASSERT_EQ(GetU32(map + 1), 0u);  // starting at page 0
         map[5] |= 1 << 2;
       },
       "global usage map", "marks as free a page used by table MSysObjects"},
      {"index entry pointing to a deleted row", "V2000_delTestV2000.mdb",
       [this] {
         // The catalog's id index (leaf page 8) points first at page 14 row 9;
         // mark that row deleted.
         uint8_t* slot = Slot(14, 9);
         PutU16(slot, static_cast<uint16_t>(GetU16(slot) | 0xc000));
       },
       "index MSysObjects", "row 14/9, not a live row"},
      {"index key that disagrees with its row", "V2000_delTestV2000.mdb",
       [this] {
         // The id index's last entry (page 8) keeps its place in the order but
         // no longer encodes its row's id.
         const size_t entries = 0x1e0;
         const size_t used = 4096 - entries - GetU16(Page(8) + 2);
         ++*(Page(8) + entries + used - 5);  // key ends before the row pointer
       },
       "index MSysObjects", "does not hold the row's key"},
      {"long-value chain loop", "V2000_test2V2000.mdb",
       [this] {
         // A memo chain runs 30/0 -> 31/0 -> 32/0 -> 33/0; send 32/0 back to 31/0.
         uint8_t* link = Page(32) + RowStart(32, 0);
         ASSERT_EQ(GetU32(link), (33u << 8) | 0);
         PutU32(link, (31u << 8) | 0);
       },
       "table", "long-value row 31/0 is reached twice"},
      {"overlapping rows", "V2000_delTestV2000.mdb",
       [this] {
         // Row 1 of the catalog's first data page made to start inside row 0.
         const uint16_t row0 = RowStart(14, 0);
         uint8_t* slot = Slot(14, 1);
         ASSERT_EQ(GetU16(slot) & 0xc000, 0);
         PutU16(slot, static_cast<uint16_t>(row0 + 4));
       },
       "table MSysObjects", "overlap"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path db = Copy(c.file);
    ASSERT_TRUE(Check(db).sound()) << "the undamaged copy";
    c.damage();
    if (HasFatalFailure()) return;
    Save(db);
    CheckReport r = Check(db);
    EXPECT_FALSE(r.sound());
    EXPECT_TRUE(Mentions(r, c.object, c.finding)) << Describe(r);
    fs::remove(db);
  }
}

// Exit codes through a shell: POSIX hosts only (under wine the tool's path
// is not one the Windows shell can run).
#if defined(JETDB_PATH) && !defined(_WIN32)
int RunJetdb(const std::string& args) {
  std::string cmd = std::string("\"") + JETDB_PATH + "\" " + args + " >" +
                    (fs::temp_directory_path() / "jet_check_test_out.txt").string() + " 2>&1";
  int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

TEST_F(DamagedCopy, CommandExitCodes) {
  fs::path sound = CorpusDir() / "V2003_overflowTestV2003.mdb";
  EXPECT_EQ(RunJetdb("check \"" + sound.string() + "\""), 0);
  EXPECT_EQ(RunJetdb("check --verbose \"" + sound.string() + "\""), 0);
  fs::path db = Copy("V2000_delTestV2000.mdb");
  Page(1)[RowStart(1, 0) + 5] |= 1 << 2;
  Save(db);
  EXPECT_EQ(RunJetdb("check \"" + db.string() + "\""), 1);
  EXPECT_EQ(
      RunJetdb("check \"" + (CorpusDir() / "password_V2000_with-password.mdb").string() + "\""), 2);
  bytes_.resize(100);  // truncated: no header page
  Save(db);
  EXPECT_EQ(RunJetdb("check \"" + db.string() + "\""), 2);
  EXPECT_EQ(RunJetdb("check \"" + (dir_ / "absent.mdb").string() + "\""), 2);
}
#endif

}  // namespace
}  // namespace jet
