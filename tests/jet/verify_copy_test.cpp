// Verification of a copy another engine wrote: accepted only when sound and
// holding exactly the source's rows. The bad copies the checker finds sound
// must be refused by the row comparison itself.
#include "jet/compact/verify_copy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "jet/check/check.h"
#include "jet/compact/compact.h"
#include "tests/jet/bad_copies.h"
#include "tests/test_files.h"

namespace {

namespace fs = std::filesystem;
using jet::Status;

fs::path Corpus(const char* name) { return fs::path(UTD_SHARED_DIR) / "corpus" / name; }

bool Sound(const fs::path& p) {
  jet::CheckReport report;
  return jet::CheckDatabase(jet::DefaultEnv(), p, {}, &report).ok() && report.sound();
}

bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

class VerifyCopyBuilt : public ::testing::TestWithParam<jet::JetVersion> {};

TEST_P(VerifyCopyBuilt, AcceptsTheCompleteCopyAndRefusesEveryBadOne) {
  auto f = bad_copies::MakeFixture(GetParam());
  ASSERT_NE(f, nullptr);
  jet::Env* env = jet::DefaultEnv();
  const fs::path& dir = f->dir->path();
  {
    Status s = jet::VerifyCopy(env, f->source, f->good);
    ASSERT_TRUE(s.ok()) << s.ToString();
  }
  const std::string good = test_files::ReadAll(f->good);
  for (const bad_copies::Case& c : bad_copies::kCases) {
    SCOPED_TRACE(c.name);
    bad_copies::Patch patch;
    Status s = bad_copies::MakePatch(c.damage, f->good, &patch);
    ASSERT_TRUE(s.ok()) << s.ToString();
    const fs::path bad = dir / "bad.mdb";
    test_files::WriteAll(bad, bad_copies::Patched(good, patch));
    ASSERT_EQ(Sound(bad), c.checker_finds_sound);
    s = jet::VerifyCopy(env, f->source, bad);
    EXPECT_EQ(s.code(), Status::Code::kMismatch) << s.ToString();
    // Sound copies get past the checker, the tables and the columns: what
    // refuses them is the comparison of the named table's rows.
    const std::string stage = c.checker_finds_sound
                                  ? "table \"" + std::string(c.table) + "\": the copy "
                                  : "copy damaged";
    EXPECT_TRUE(StartsWith(s.message(), stage)) << s.ToString();
    fs::remove(bad);
  }

  // A row more: the copy lacking one row, taken as the source.
  {
    bad_copies::Patch patch;
    ASSERT_TRUE(bad_copies::MakePatch(bad_copies::Damage::kRowSlotDeleted, f->good, &patch).ok());
    const fs::path fewer = dir / "fewer.mdb";
    test_files::WriteAll(fewer, bad_copies::Patched(good, patch));
    Status s = jet::VerifyCopy(env, fewer, f->good);
    EXPECT_EQ(s.code(), Status::Code::kMismatch) << s.ToString();
    EXPECT_TRUE(
        StartsWith(s.message(), "table \"Registro\": the copy holds 1 rows the source lacks"))
        << s.ToString();
  }
  // The same tables filled with other rows.
  {
    const fs::path other = dir / "other.mdb";
    ASSERT_TRUE(bad_copies::BuildSource(GetParam(), other, /*seed=*/12).ok());
    Status s = jet::VerifyCopy(env, f->source, other);
    EXPECT_EQ(s.code(), Status::Code::kMismatch) << s.ToString();
    EXPECT_TRUE(StartsWith(s.message(), "table \"")) << s.ToString();
  }
  // Not a database (a bad copy); no file (the system cannot open it).
  {
    test_files::WriteAll(dir / "junk.mdb", std::string(8192, 'x'));
    EXPECT_EQ(jet::VerifyCopy(env, f->source, dir / "junk.mdb").code(), Status::Code::kMismatch);
    EXPECT_EQ(jet::VerifyCopy(env, f->source, dir / "absent.mdb").code(), Status::Code::kIoError);
  }
}

INSTANTIATE_TEST_SUITE_P(BothFormats, VerifyCopyBuilt,
                         ::testing::Values(jet::JetVersion::kJet4, jet::JetVersion::kJet3),
                         [](const auto& info) { return bad_copies::VersionName(info.param); });

// A database the platform wrote, compacted by this engine: the copy verifies;
// another database's content does not.
TEST(VerifyCopyCorpus, AcceptsOurCopyOfAPlatformFile) {
  const fs::path source = Corpus("V2000_delTestV2000.mdb");
  if (!fs::exists(source)) GTEST_SKIP() << "../shared/corpus is absent";
  test_files::ScratchDir dir("verify-copy");
  jet::Env* env = jet::DefaultEnv();
  Status s = jet::CompactDatabase(env, source, dir.path() / "copy.mdb");
  ASSERT_TRUE(s.ok()) << s.ToString();
  s = jet::VerifyCopy(env, source, dir.path() / "copy.mdb");
  EXPECT_TRUE(s.ok()) << s.ToString();
  EXPECT_EQ(jet::VerifyCopy(env, source, Corpus("V2000_testV2000.mdb")).code(),
            Status::Code::kMismatch);
}

}  // namespace
