// Runs tests/crosscheck/crosscheck.mjs: `jetdb export` of every corpus table
// against two independent readers (mdb-reader and mdbtools' mdb-export).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

#ifndef _WIN32
bool OnPath(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

int RunCapture(const std::string& cmd, std::string* out) {
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
  int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif

TEST(CrossCheck, ExportAgreesWithIndependentReaders) {
#ifdef _WIN32
  GTEST_SKIP() << "the cross-check runs on the native build only";
#else
  const fs::path corpus = fs::path(UTD_SHARED_DIR) / "corpus";
  const fs::path dir = fs::path(__FILE__).parent_path().parent_path() / "crosscheck";
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  if (!OnPath("node")) GTEST_SKIP() << "node is not installed";
  if (!OnPath("mdb-export")) GTEST_SKIP() << "mdb-export (mdbtools) is not installed";
  if (!fs::is_directory(dir / "node_modules" / "mdb-reader"))
    GTEST_SKIP() << "mdb-reader is not installed: run `npm ci` in " << dir;
  std::string out;
  int rc = RunCapture("node '" + (dir / "crosscheck.mjs").string() + "' '" JETDB_PATH "' '" +
                          corpus.string() + "' 2>&1",
                      &out);
  if (rc == 77) GTEST_SKIP() << out;
  EXPECT_EQ(rc, 0) << out;
  std::printf("%s", out.c_str());
#endif
}

}  // namespace
