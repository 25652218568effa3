// jetdb tables / export: output and exit codes (0 ok, 2 anything unreadable,
// with one line on stderr that says why).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

struct Result {
  int code = -1;
  std::string out;
  std::string err;
};

#ifndef _WIN32
Result RunJetdb(const std::string& args) {
  static int n = 0;
  const fs::path err = fs::temp_directory_path() / ("jetdb_cli_err_" + std::to_string(getpid()) +
                                                    "_" + std::to_string(n++));
  Result r;
  FILE* p = popen((std::string("'") + JETDB_PATH + "' " + args + " 2>'" + err.string() + "'").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t got;
  while ((got = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, got);
  int status = pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(err);
  r.err.assign(std::istreambuf_iterator<char>(in), {});
  fs::remove(err);
  return r;
}
#endif

class JetdbCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    GTEST_SKIP() << "runs on the native build";
#else
    corpus_ = fs::path(UTD_SHARED_DIR) / "corpus";
    if (!fs::is_directory(corpus_)) GTEST_SKIP() << "no corpus at " << corpus_;
    tmp_ = fs::temp_directory_path() / ("jetdb_cli_" + std::to_string(getpid()));
    fs::create_directories(tmp_);
#endif
  }
  void TearDown() override {
    if (!tmp_.empty()) fs::remove_all(tmp_);
  }
  std::string Db(const char* name) { return "'" + (corpus_ / name).string() + "'"; }
  fs::path corpus_, tmp_;
};

#ifndef _WIN32
bool OneLine(const std::string& s) {
  return !s.empty() && s.back() == '\n' && s.find('\n') == s.size() - 1;
}

TEST_F(JetdbCliTest, TablesAndExport) {
  Result r = RunJetdb("tables " + Db("V2000_indexTestV2000.mdb"));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Table1\nTable2\nTable3\n");
  r = RunJetdb("tables --system " + Db("V2000_indexTestV2000.mdb"));
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("MSysObjects\n"), std::string::npos);
  r = RunJetdb("export " + Db("V1997_testV1997.mdb") + " Table1");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\"A\":\"a\",\"B\":\"b\",\"C\":0,\"D\":0,\"E\":0,\"F\":0,\"G\":\"1981-12-12T00:00:00\","
            "\"H\":\"0.0000\",\"I\":false}\n"
            "{\"A\":\"abcdefg\",\"B\":\"hijklmnop\",\"C\":2,\"D\":222,\"E\":333333333,\"F\":444.555,"
            "\"G\":\"1974-09-21T00:00:00\",\"H\":\"3.5000\",\"I\":true}\n");
  // Encrypted pages read like any other.
  r = RunJetdb("export " + Db("encrypted_db-enc.mdb") + " Table1");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2);
}

TEST_F(JetdbCliTest, RefusalsExitTwoWithOneLine) {
  std::ofstream(tmp_ / "text.mdb") << "this is not a database\n";
  {
    std::ifstream in(corpus_ / "V2000_testV2000.mdb", std::ios::binary);
    std::string head(3 * 4096 + 100, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    std::ofstream(tmp_ / "truncated.mdb", std::ios::binary) << head;
  }
  struct {
    std::string args;
    const char* says;
  } cases[] = {
      {"", "usage"},
      {"frobnicate", "unknown command"},
      {"tables", "usage"},
      {"export " + Db("V2000_testV2000.mdb"), "usage"},
      {"tables '" + (tmp_ / "missing.mdb").string() + "'", "missing.mdb"},
      {"tables '" + tmp_.string() + "'", "not a regular file"},
      {"tables '" + (tmp_ / "text.mdb").string() + "'", "not a Jet database"},
      {"tables '" + (tmp_ / "truncated.mdb").string() + "'", "past the end"},
      {"tables " + Db("password_V2000_with-password.mdb"), "password"},
      {"export " + Db("password_V2000_with-password.mdb") + " Table1", "password"},
      {"export " + Db("V2000_testV2000.mdb") + " NoSuchTable", "no table named"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    Result r = RunJetdb(c.args);
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(r.out.empty());
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    if (c.args.find(".mdb") != std::string::npos) {
      EXPECT_TRUE(OneLine(r.err)) << r.err;
    }
  }
}
#endif

}  // namespace
