#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "jet/compact/compact.h"
#include "jet/compact/verify_copy.h"

namespace fs = std::filesystem;

namespace {

fs::path Corpus(const char* name) { return fs::path(UTD_SHARED_DIR) / "corpus" / name; }

TEST(VerifyCopyTest, AcceptsOnlyACompleteCopy) {
  if (!fs::exists(Corpus("V2000_delTestV2000.mdb"))) GTEST_SKIP() << "../shared/corpus is absent";
  const fs::path dir = fs::temp_directory_path() / ("utd-verify-" + std::to_string(std::random_device()()));
  fs::create_directories(dir);
  jet::Env* env = jet::DefaultEnv();
  const fs::path source = Corpus("V2000_delTestV2000.mdb");
  ASSERT_TRUE(jet::CompactDatabase(env, source, dir / "copy.mdb").ok());

  EXPECT_TRUE(jet::VerifyCopy(env, source, dir / "copy.mdb").ok());
  // Another database's content, a file that is not a database, no file.
  EXPECT_EQ(jet::VerifyCopy(env, source, Corpus("V2000_testV2000.mdb")).code(), jet::Status::Code::kMismatch);
  std::ofstream(dir / "junk.mdb") << std::string(8192, 'x');
  EXPECT_EQ(jet::VerifyCopy(env, source, dir / "junk.mdb").code(), jet::Status::Code::kMismatch);
  EXPECT_EQ(jet::VerifyCopy(env, source, dir / "absent.mdb").code(), jet::Status::Code::kIoError);  // no file: the system cannot open it
  fs::remove_all(dir);
}

}  // namespace
