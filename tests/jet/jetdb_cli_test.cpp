// jetdb's command line: usage, help and version; tables and export (JSON
// Lines and CSV); exit codes (0 ok, 2 anything unreadable or a command line
// jetdb does not take, with the reason on stderr); paths with non-ASCII
// characters, which jetdb.exe receives as UTF-16; check, check --keys and
// salvage on damaged copies. Runs jetdb natively and, in the Windows build,
// jetdb.exe under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "jet/base/coding.h"
#include "jet/format/long_value.h"
#include "jet/format/row.h"
#include "jet/read/database.h"
#include "jet/read/live_rows.h"
#include "jet/read/row_fetch.h"
#include "tests/jet/damage.h"

#ifdef _WIN32
#include <windows.h>

#include <thread>

#include "jet/base/text.h"
#else
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

struct Result {
  int code = -1;
  std::string out;
  std::string err;
};

fs::path Utf8Path(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}
std::string Utf8(const fs::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

#ifdef _WIN32
std::wstring Wide(const std::string& utf8) {
  std::u16string u;
  EXPECT_TRUE(jet::Utf8ToUtf16(utf8, &u).ok()) << utf8;
  return std::wstring(u.begin(), u.end());
}

// Quoted so that the C runtime's split of the command line gives `arg` back.
void AppendQuoted(const std::wstring& arg, std::wstring* line) {
  line->push_back(L'"');
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line->append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line->push_back(c);
  }
  line->append(backslashes * 2, L'\\');
  line->push_back(L'"');
}

void ReadAll(HANDLE h, std::string* out) {
  char buf[4096];
  DWORD got = 0;
  while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) out->append(buf, got);
}

// jetdb.exe with `args` (UTF-8) as UTF-16 on its command line, no shell between.
Result RunJetdb(const std::vector<std::string>& args) {
  Result r;
  std::wstring line;
  AppendQuoted(fs::path(JETDB_PATH).make_preferred().wstring(), &line);
  for (const std::string& a : args) {
    line.push_back(L' ');
    AppendQuoted(Wide(a), &line);
  }
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE out_read, out_write, err_read, err_write;
  if (!CreatePipe(&out_read, &out_write, &inherit, 0) ||
      !CreatePipe(&err_read, &err_write, &inherit, 0))
    return r;
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = out_write;
  si.hStdError = err_write;
  PROCESS_INFORMATION pi{};
  const bool started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                                      CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
  CloseHandle(out_write);
  CloseHandle(err_write);
  if (started) {
    std::thread err_reader([&] { ReadAll(err_read, &r.err); });  // neither pipe may fill up
    ReadAll(out_read, &r.out);
    err_reader.join();
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    r.code = static_cast<int>(code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  CloseHandle(out_read);
  CloseHandle(err_read);
  return r;
}
#else
std::string ShellQuoted(const std::string& arg) {
  std::string q = "'";
  for (char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

Result RunJetdb(const std::vector<std::string>& args) {
  static int n = 0;
  const fs::path err = fs::temp_directory_path() /
                       ("jetdb_cli_err_" + std::to_string(getpid()) + "_" + std::to_string(n++));
  std::string command = ShellQuoted(JETDB_PATH);
  for (const std::string& a : args) command += " " + ShellQuoted(a);
  command += " 2>" + ShellQuoted(err.string());
  Result r;
  FILE* p = popen(command.c_str(), "r");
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
    tmp_ = fs::temp_directory_path() / ("jetdb_cli_" + std::to_string(std::random_device{}()));
    fs::create_directories(tmp_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(tmp_, ec);
  }
  // A corpus database's path; skips the test when the corpus is absent.
  std::string Db(const char* name) {
    const fs::path corpus = fs::path(UTD_SHARED_DIR) / "corpus";
    if (!fs::is_directory(corpus)) return {};
    return (corpus / name).string();
  }
  std::string Tmp(const std::string& name) const { return Utf8(tmp_ / Utf8Path(name)); }
  void ChangeBehindTheIndex(const std::string& tail, const char* format = "jet4");
  fs::path tmp_;
};

#define REQUIRE_CORPUS(path) \
  if ((path).empty()) GTEST_SKIP() << "no corpus at " << UTD_SHARED_DIR << "/corpus"

bool OneLine(const std::string& s) {
  return !s.empty() && s.back() == '\n' && s.find('\n') == s.size() - 1;
}

TEST_F(JetdbCliTest, HelpAndVersionOnStdout) {
  struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"--help"}, "usage: jetdb [OPTIONS] COMMAND"},
      {{"-h"}, "usage: jetdb [OPTIONS] COMMAND"},
      {{"export", "--help"}, "usage: jetdb export [OPTIONS] DB TABLE"},
      {{"create", "-h"}, "--recipe FILE"},
      {{"compact", "a", "--help"}, "usage: jetdb compact [OPTIONS] SRC DST"},
      {{"salvage", "--help"}, "usage: jetdb salvage [OPTIONS] SRC DST"},
      {{"--version"}, "jetdb 1.00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    Result r = RunJetdb(c.args);
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(JetdbCliTest, CommandLinesItDoesNotTakeExitTwoWithTheUsage) {
  struct {
    std::vector<std::string> args;
    const char* says;
    const char* usage;
  } cases[] = {
      {{}, "command is required", "usage: jetdb [OPTIONS] COMMAND"},
      {{"frobnicate"}, "unknown command \"frobnicate\"", "usage: jetdb [OPTIONS] COMMAND"},
      {{"--frobnicate"}, "unknown option \"--frobnicate\"", "usage: jetdb [OPTIONS] COMMAND"},
      {{"tables"}, "DB is required", "usage: jetdb tables"},
      {{"tables", "a.mdb", "--system", "--all"}, "--all", "usage: jetdb tables"},
      {{"tables", "a.mdb", "b.mdb"}, "b.mdb", "usage: jetdb tables"},
      {{"export", "a.mdb"}, "TABLE is required", "usage: jetdb export"},
      {{"export", "a.mdb", "T", "--format", "xml"}, "xml", "usage: jetdb export"},
      {{"check", "a.mdb", "-v"}, "-v", "usage: jetdb check"},
      {{"compact", "a.mdb"}, "DST is required", "usage: jetdb compact"},
      {{"create", "a.mdb", "--format", "jet5", "--recipe", "r.json"},
       "jet5",
       "usage: jetdb create"},
      {{"create", "a.mdb", "--format", "jet4"}, "--recipe is required", "usage: jetdb create"},
      {{"create", "a.mdb", "--format", "jet4", "--recipe", "r.json", "--scale", "nan"},
       "nan",
       "usage: jetdb create"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.back());
    Result r = RunJetdb(c.args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.usage), std::string::npos) << r.err;
  }
}

TEST_F(JetdbCliTest, TablesAndExport) {
  const std::string index_test = Db("V2000_indexTestV2000.mdb");
  REQUIRE_CORPUS(index_test);
  Result r = RunJetdb({"tables", index_test});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Table1\nTable2\nTable3\n");
  r = RunJetdb({"tables", "--system", index_test});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("MSysObjects\n"), std::string::npos);
  const std::string json_lines =
      "{\"A\":\"a\",\"B\":\"b\",\"C\":0,\"D\":0,\"E\":0,\"F\":0,\"G\":\"1981-12-12T00:00:00\","
      "\"H\":\"0.0000\",\"I\":false}\n"
      "{\"A\":\"abcdefg\",\"B\":\"hijklmnop\",\"C\":2,\"D\":222,\"E\":333333333,\"F\":444.555,"
      "\"G\":\"1974-09-21T00:00:00\",\"H\":\"3.5000\",\"I\":true}\n";
  for (const std::vector<std::string>& format :
       {std::vector<std::string>{}, {"--format", "jsonl"}}) {
    std::vector<std::string> args = {"export", Db("V1997_testV1997.mdb"), "Table1"};
    args.insert(args.end(), format.begin(), format.end());
    r = RunJetdb(args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, json_lines);
  }
  r = RunJetdb({"export", "--format", "csv", Db("V1997_testV1997.mdb"), "Table1"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "A,B,C,D,E,F,G,H,I\r\n"
            "a,b,0,0,0,0,1981-12-12T00:00:00,0.0000,false\r\n"
            "abcdefg,hijklmnop,2,222,333333333,444.555,1974-09-21T00:00:00,3.5000,true\r\n");
  // Encrypted pages read like any other.
  r = RunJetdb({"export", Db("encrypted_db-enc.mdb"), "Table1"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2);
}

// info: what the database is and each table's rows, counted and held, in
// text and JSON; a file that is no Jet database is refused.
TEST_F(JetdbCliTest, InfoSaysWhatTheDatabaseIs) {
  const std::string db = Db("V1997_testV1997.mdb");
  REQUIRE_CORPUS(db);
  Result r = RunJetdb({"info", db});
  EXPECT_EQ(r.code, 0) << r.err;
  for (const char* line : {"format: Jet 3\n", "page size: 2048\n", "code page: 1252\n",
                           "sort order: 1033\n", "encrypted: no\n", "  Table1: 2 rows\n",
                           "  MSysObjects (system): "})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << " in\n" << r.out;
  r = RunJetdb({"info", "--json", Db("encrypted_db-enc.mdb")});
  EXPECT_EQ(r.code, 0) << r.err;
  for (const char* member : {"\"format\": \"Jet 4\"", "\"encrypted\": true",
                             "\"name\": \"Table1\"", "\"rows_held\": 2"})
    EXPECT_NE(r.out.find(member), std::string::npos) << member << " in\n" << r.out;
  const std::string not_jet = Tmp("not_jet.mdb");
  std::ofstream(Utf8Path(not_jet), std::ios::binary) << std::string(4096, 'x');
  r = RunJetdb({"info", not_jet});
  EXPECT_EQ(r.code, 2);
  EXPECT_TRUE(OneLine(r.err)) << r.err;
}

// Fields holding a comma, a quote, CR or LF are quoted, quotes doubled; a
// null is an empty field, empty text a quoted one; binary is base64.
TEST_F(JetdbCliTest, CsvQuotesWhatItMust) {
  const std::string recipe = Tmp("quote.json");
  std::ofstream(Utf8Path(recipe), std::ios::binary)
      << R"({"tables": [{"name": "Q", "rows": 2, "columns": [
      {"name": "Id", "type": "long", "autonumber": true},
      {"name": "Comma", "type": "text", "values": ["a,b"]},
      {"name": "Quote", "type": "text", "values": ["say \"hi\""]},
      {"name": "Lines", "type": "memo", "values": ["two\r\nlines\n"]},
      {"name": "Empty", "type": "text", "values": [""]},
      {"name": "Plain", "type": "text", "values": ["caff\u00e8 latte"]},
      {"name": "Nothing", "type": "double", "nulls": 1},
      {"name": "Bytes", "type": "binary", "lengths": [0]}]}]})";
  const std::string db = Tmp("quote.mdb");
  Result r = RunJetdb({"create", db, "--format", "jet4", "--recipe", recipe});
  ASSERT_EQ(r.code, 0) << r.err;
  r = RunJetdb({"export", db, "Q", "--format", "csv"});
  EXPECT_EQ(r.code, 0) << r.err;
  const std::string row =
      ",\"a,b\",\"say \"\"hi\"\"\",\"two\r\nlines\n\",\"\",caff\xc3\xa8 latte,,\"\"\r\n";
  EXPECT_EQ(r.out, "Id,Comma,Quote,Lines,Empty,Plain,Nothing,Bytes\r\n1" + row + "2" + row);
}

TEST_F(JetdbCliTest, RefusalsExitTwoWithOneLine) {
  const std::string test2000 = Db("V2000_testV2000.mdb");
  REQUIRE_CORPUS(test2000);
  std::ofstream(tmp_ / "text.mdb") << "this is not a database\n";
  {
    std::ifstream in(test2000, std::ios::binary);
    std::string head(3 * 4096 + 100, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    std::ofstream(tmp_ / "truncated.mdb", std::ios::binary) << head;
  }
  struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"tables", Tmp("missing.mdb")}, "missing.mdb"},
#ifdef _WIN32
      {{"tables", Tmp("")}, "cannot open"},  // Windows opens no folder as a file
#else
      {{"tables", Tmp("")}, "not a regular file"},
#endif
      {{"tables", Tmp("text.mdb")}, "not a Jet database"},
      {{"tables", Tmp("truncated.mdb")}, "past the end"},
      {{"tables", Db("password_V2000_with-password.mdb")}, "password"},
      {{"export", Db("password_V2000_with-password.mdb"), "Table1"}, "password"},
      {{"export", test2000, "NoSuchTable"}, "no table named"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    Result r = RunJetdb(c.args);
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(r.out.empty());
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_TRUE(OneLine(r.err)) << r.err;
  }
}

// Every command with its paths in a folder whose name is not ASCII: on
// Windows they reach jetdb.exe as UTF-16 and must not pass through the ANSI
// code page on their way to the file system.
TEST_F(JetdbCliTest, PathsWithNonAsciiCharacters) {
  const std::string source = Db("V1997_testV1997.mdb");
  REQUIRE_CORPUS(source);
  const fs::path dir =
      tmp_ / Utf8Path("D\xc3\xa0ti \xce\xb1\xce\xb2 \xe6\x97\xa5");  // "Dàti αβ 日"
  fs::create_directories(dir);
  const std::string db = Utf8(dir / "prova.mdb");
  fs::copy_file(source, Utf8Path(db));
  Result r = RunJetdb({"tables", db});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("Table1\n", 0), 0u) << r.out;
  r = RunJetdb({"export", db, "Table1", "--format", "csv"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3);
  r = RunJetdb({"check", db});
  EXPECT_EQ(r.code, 0) << r.err;
  const std::string copy = Utf8(dir / Utf8Path("c\xc3\xb2pia.mdb"));
  r = RunJetdb({"compact", db, copy});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(fs::exists(Utf8Path(copy)));
  const std::string recipe = Utf8(dir / Utf8Path("ric\xc3\xa8tta.json"));
  std::ofstream(Utf8Path(recipe))
      << R"({"tables": [{"name": "T", "rows": 3, "columns": [{"name": "A", "type": "long"}]}]})";
  const std::string built = Utf8(dir / Utf8Path("nu\xc3\xb2va.mdb"));
  r = RunJetdb({"create", built, "--format", "jet4", "--recipe", recipe});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(fs::exists(Utf8Path(built)));
  // A path that is not there is named in the message, whole.
  const std::string missing = Utf8(dir / Utf8Path("manc\xc3\xa0.mdb"));
  r = RunJetdb({"tables", missing});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("manc\xc3\xa0.mdb"), std::string::npos) << r.err;
}

// One table with a primary key over several data pages.
constexpr char kOrdiniRecipe[] = R"({"tables": [{"name": "Ordini", "rows": 400,
  "columns": [{"name": "Id", "type": "long", "autonumber": true},
              {"name": "Cliente", "type": "text", "length": 40, "min_length": 20, "max_length": 40}],
  "indexes": [{"name": "PrimaryKey", "columns": ["Id"], "primary": true}]}]})";

class JetdbRepairCliTest : public JetdbCliTest {
 protected:
  void SetUp() override {
    JetdbCliTest::SetUp();
    std::ofstream(tmp_ / "ordini.json") << kOrdiniRecipe;
    db_ = Tmp("ordini.mdb");
    Result r = RunJetdb({"create", db_, "--format", "jet4", "--recipe", Tmp("ordini.json")});
    ASSERT_EQ(r.code, 0) << r.err;
  }
  // A damaged copy of the database.
  std::string Damaged(jet::testing::Damage damage, jet::testing::DamageReport* report) {
    const std::string path = Tmp("damaged" + std::to_string(static_cast<int>(damage)) + ".mdb");
    jet::Status s = jet::testing::ApplyDamage(db_, path, "Ordini", damage, 1, report);
    EXPECT_TRUE(s.ok()) << s.ToString();
    return path;
  }
  std::string db_;
};

TEST_F(JetdbRepairCliTest, SalvageExitCodesAndSummary) {
  // 0: nothing lost.
  Result r = RunJetdb({"salvage", db_, Tmp("whole.mdb")});
  EXPECT_EQ(r.code, 0) << r.err;
  // No line end in the expectation: jetdb.exe's stderr ends lines in CRLF.
  EXPECT_NE(r.err.find("salvaged 1 tables: 400 rows kept, 0 rows lost, 0 values lost"),
            std::string::npos)
      << r.err;
  // 1: a copy with losses.
  jet::testing::DamageReport report;
  const std::string lossy = Damaged(jet::testing::Damage::kDataPageZeroed, &report);
  ASSERT_GT(report.rows_on_page, 0u);
  r = RunJetdb({"salvage", lossy, Tmp("part.mdb")});
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find("salvaged 1 tables: " + std::to_string(400 - report.rows_on_page) +
                       " rows kept, " + std::to_string(report.rows_on_page) +
                       " rows lost, 0 values lost"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(fs::exists(tmp_ / "part.mdb"));
  // 2: no copy, nothing left at DST.
  const auto whole_size = fs::file_size(tmp_ / "whole.mdb");
  r = RunJetdb({"salvage", lossy, Tmp("whole.mdb")});
  EXPECT_EQ(r.code, 2) << r.err;
  EXPECT_TRUE(OneLine(r.err)) << r.err;
  EXPECT_EQ(fs::file_size(tmp_ / "whole.mdb"), whole_size);
  r = RunJetdb({"salvage", Tmp("ordini.json"), Tmp("none.mdb")});
  EXPECT_EQ(r.code, 2) << r.err;
  EXPECT_TRUE(OneLine(r.err)) << r.err;
  EXPECT_FALSE(fs::exists(tmp_ / "none.mdb"));
}

TEST_F(JetdbRepairCliTest, CheckLabelsEachDamageRepairableOrLossy) {
  struct Case {
    jet::testing::Damage damage;
    bool lossy;
  };
  for (const Case& c : {Case{jet::testing::Damage::kPrimaryKeyLeafZeroed, false},
                        Case{jet::testing::Damage::kDataPageZeroed, true}}) {
    jet::testing::DamageReport report;
    const std::string path = Damaged(c.damage, &report);
    SCOPED_TRACE(report.what);
    Result r = RunJetdb({"check", path});
    EXPECT_EQ(r.code, 1) << r.err;
    const std::string want =
        c.lossy ? "[loss: " + std::to_string(report.rows_on_page) + " rows at stake]\n"
                : "[repairable]\n";
    std::istringstream lines(r.out);
    int damage = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("damage: ", 0) != 0) continue;
      ++damage;
      EXPECT_EQ(line.substr(line.rfind('[')) + "\n", want) << line;
    }
    EXPECT_GT(damage, 0) << r.out;
  }
}

// A header page whose signature is zeroed: the check names it, the
// compaction and the readers refuse it, the salvage rebuilds it and says so.
TEST_F(JetdbRepairCliTest, ADamagedHeaderIsRebuiltBySalvageAlone) {
  std::string bytes;
  {
    std::ifstream in(db_, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::fill(bytes.begin() + 4, bytes.begin() + 20, '\0');
  std::ofstream(tmp_ / "header.mdb", std::ios::binary) << bytes;
  const std::string damaged = Tmp("header.mdb");
  Result r = RunJetdb({"check", damaged});
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_EQ(r.out.rfind("damage: header page: the signature is not \"Standard Jet DB\" "
                        "[compact refuses it, salvage rebuilds it]\n",
                        0),
            0u)
      << r.out;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"compact", damaged, Tmp("compacted.mdb")}, {"tables", damaged}}) {
    r = RunJetdb(args);
    EXPECT_EQ(r.code, args[0] == "compact" ? 1 : 2) << r.err;
    EXPECT_NE(r.err.find("the header page is damaged: the signature is not"), std::string::npos)
        << r.err;
    EXPECT_TRUE(OneLine(r.err)) << r.err;
  }
  EXPECT_FALSE(fs::exists(tmp_ / "compacted.mdb"));
  r = RunJetdb({"salvage", damaged, Tmp("salvaged.mdb")});
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(
      r.err.find("header rebuilt: no database password: set one again if the original had one"),
      std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("salvaged 1 tables: 400 rows kept, 0 rows lost, 0 values lost"),
            std::string::npos)
      << r.err;
  r = RunJetdb({"check", Tmp("salvaged.mdb")});
  EXPECT_EQ(r.code, 0) << r.out;
  r = RunJetdb({"export", Tmp("salvaged.mdb"), "Ordini"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 400);
}

// accent.mdb: a table T (Jet 4 unless `format` says otherwise) whose index
// PerNome covers "Cittx", "Citta" and "Def", the first value's last bytes
// changed behind the index's back to `tail`.
void JetdbCliTest::ChangeBehindTheIndex(const std::string& tail, const char* format) {
  std::ofstream(tmp_ / "k.json") << R"({"tables": [{"name": "T", "rows": 3,
    "columns": [{"name": "Id", "type": "long", "autonumber": true},
                {"name": "Nome", "type": "text", "values": ["Cittx", "Citta", "Def"]}],
    "indexes": [{"name": "PerNome", "columns": ["Nome"]}]}]})";
  Result r = RunJetdb({"create", Tmp("k.mdb"), "--format", format, "--recipe", Tmp("k.json")});
  ASSERT_EQ(r.code, 0) << r.err;
  std::ifstream in(tmp_ / "k.mdb", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  // Compressed Jet 4 text and Jet 3 text: one byte a character.
  const size_t at = bytes.find("Cittx");
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at + 5 - tail.size(), tail.size(), tail);
  std::ofstream(tmp_ / "accent.mdb", std::ios::binary) << bytes;
}

// A row changed behind its index's back (an 'à' where the entry keys an
// 'x'): the one index and the one data page disagree and nothing tells
// which is right, so the salvage leaves the row out, bytes and all, and
// keeps the others.
TEST_F(JetdbCliTest, SalvageLeavesOutARowItsIndexContradicts) {
  ASSERT_NO_FATAL_FAILURE(ChangeBehindTheIndex("\xe0"));
  Result r = RunJetdb({"salvage", Tmp("accent.mdb"), Tmp("copy.mdb")});
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find("2 rows kept, 1 rows lost"), std::string::npos) << r.err;
  r = RunJetdb({"export", Tmp("copy.mdb"), "T"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.find("Citt\xc3\xa0"), std::string::npos) << r.out;
}

// The same change in Jet 3, whose tables were learned from stored keys: a
// key computed from a character no other entry of the index confirms (the
// 'à') is no evidence against the row, which is kept with its stored key;
// one computed from characters other entries confirm is.
TEST_F(JetdbCliTest, SalvageWeighsAJet3KeyByTheCharactersOtherEntriesConfirm) {
  struct {
    const char* tail;
    int code;
    const char* says;
  } cases[] = {
      {"\xe0", 0, "3 rows kept, 0 rows lost"},
      {"a", 1, "2 rows kept, 1 rows lost"},
  };
  for (const auto& c : cases) {
    for (const char* made : {"k.mdb", "copy.mdb"}) fs::remove(tmp_ / made);
    ASSERT_NO_FATAL_FAILURE(ChangeBehindTheIndex(c.tail, "jet3"));
    Result r = RunJetdb({"salvage", Tmp("accent.mdb"), Tmp("copy.mdb")});
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("kept: 1 keys of index T.PerNome") != std::string::npos, c.code == 0)
        << r.err;
    r = RunJetdb({"check", Tmp("copy.mdb")});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
  }
}

// A catalog name the encoder cannot key ('_' before an accented letter,
// put there behind the catalog index's back) while a row of another table
// is lost: the catalog gains the error table's row, so its name index is
// rebuilt, keeping that name's key as stored and placing the new row's
// among the others.
TEST_F(JetdbCliTest, SalvageKeepsACatalogNameItCannotKeyWhileTheCatalogGainsARow) {
  ASSERT_NO_FATAL_FAILURE(ChangeBehindTheIndex("\xe0"));
  std::fstream f(tmp_ / "accent.mdb", std::ios::in | std::ios::out | std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(f)), {});
  size_t at = bytes.find(std::string("M\0S\0y\0s\0D\0b\0", 12));  // a catalog name, UTF-16
  ASSERT_NE(at, std::string::npos);
  f.seekp(static_cast<std::streamoff>(at + 4));
  f.write("_\0\xe8\0", 4);  // "MS_èDb..."
  f.close();
  Result r = RunJetdb({"check", "--keys", Tmp("accent.mdb")});
  EXPECT_NE(r.out.find("not keyed: 1 entry of index MSysObjects."), std::string::npos) << r.out;

  r = RunJetdb({"salvage", Tmp("accent.mdb"), Tmp("copy.mdb")});
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find("2 rows kept, 1 rows lost"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("kept: 1 keys of index MSysObjects."), std::string::npos) << r.err;
  r = RunJetdb({"check", Tmp("copy.mdb")});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  r = RunJetdb({"export", Tmp("copy.mdb"), "MSysCompactError"});
  EXPECT_EQ(r.code, 0) << r.err;
}

// A key the encoder cannot compute ('æ' before an accented letter: no
// stored key shows how many positions 'æ' takes; put into a row behind its
// index's back) costs nothing: its tree holds together, so a salvage keeps
// that row's key as stored, with every row.
TEST_F(JetdbCliTest, SalvageKeepsTheStoredKeyOfARowItCannotKey) {
  ASSERT_NO_FATAL_FAILURE(ChangeBehindTheIndex("\xe6\xe9"));
  Result r = RunJetdb({"salvage", Tmp("accent.mdb"), Tmp("copy.mdb")});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("3 rows kept, 0 rows lost"), std::string::npos) << r.err;
  r = RunJetdb({"check", Tmp("copy.mdb")});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  // check --keys names what it cannot key, and differs nowhere else.
  r = RunJetdb({"check", "--keys", Tmp("accent.mdb")});
  EXPECT_NE(r.out.find("not keyed: 1 entry of index T.PerNome: cannot key "), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(" 0 differ, 1 not keyed\n"), std::string::npos) << r.out;
}

// The same index with its tree broken too (its one leaf zeroed) can be
// neither rebuilt nor copied: a salvage leaves that index out, records it,
// and keeps every row; a compaction, which would have to rebuild it, refuses.
TEST_F(JetdbCliTest, SalvageLeavesOutAnIndexItCanNeitherKeyNorCopy) {
  ASSERT_NO_FATAL_FAILURE(ChangeBehindTheIndex("\xe6\xe9"));
  constexpr size_t kPage = 4096;
  std::fstream f(tmp_ / "accent.mdb", std::ios::in | std::ios::out | std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(f)), {});
  const size_t name = bytes.find(std::string("P\0e\0r\0N\0o\0m\0e\0", 14));
  ASSERT_NE(name, std::string::npos);
  const uint32_t table = static_cast<uint32_t>(name / kPage);
  size_t leaf = 0;
  for (size_t p = 3; p < bytes.size() / kPage; ++p) {
    const auto* page = reinterpret_cast<const uint8_t*>(bytes.data() + p * kPage);
    if (page[0] == 0x04 && jet::GetU32(page + 4) == table) leaf = p;
  }
  ASSERT_NE(leaf, 0u);
  f.seekp(static_cast<std::streamoff>(leaf * kPage));
  f.write(std::string(kPage, '\0').data(), kPage);
  f.close();

  Result r = RunJetdb({"compact", Tmp("accent.mdb"), Tmp("compacted.mdb")});
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_FALSE(fs::exists(tmp_ / "compacted.mdb"));
  r = RunJetdb({"salvage", Tmp("accent.mdb"), Tmp("copy.mdb")});
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find("3 rows kept, 0 rows lost"), std::string::npos) << r.err;
  r = RunJetdb({"check", Tmp("copy.mdb")});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  r = RunJetdb({"export", Tmp("copy.mdb"), "T"});
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3) << r.out;
  r = RunJetdb({"export", Tmp("copy.mdb"), "MSysCompactError"});
  EXPECT_NE(r.out.find("\"ErrorCode\":7,"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("T.PerNome"), std::string::npos) << r.out;
  r = RunJetdb({"check", "--keys", Tmp("copy.mdb")});
  EXPECT_EQ(r.out.find("PerNome"), std::string::npos) << r.out;
}

// check --keys: every stored key of a healthy file is its row's; a row
// changed behind its index's back is a difference, printed, exit 1.
TEST_F(JetdbCliTest, CheckKeysComparesEveryStoredKeyWithItsRow) {
  const std::string northwind = Db("northwind_jet4.mdb");
  REQUIRE_CORPUS(northwind);
  Result r = RunJetdb({"check", "--keys", northwind});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(" 0 differ, 0 not keyed\n"), std::string::npos) << r.out;
  std::ofstream(tmp_ / "k.json") << R"({"tables": [{"name": "T", "rows": 3,
    "columns": [{"name": "Id", "type": "long", "autonumber": true},
                {"name": "Nome", "type": "text", "values": ["Cittx", "Def", "Ghi"]}],
    "indexes": [{"name": "PerNome", "columns": ["Nome"]}]}]})";
  r = RunJetdb({"create", Tmp("k.mdb"), "--format", "jet4", "--recipe", Tmp("k.json")});
  ASSERT_EQ(r.code, 0) << r.err;
  std::ifstream in(tmp_ / "k.mdb", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  const size_t at = bytes.find("Cittx");
  ASSERT_NE(at, std::string::npos);
  bytes[at + 4] = 'y';
  std::ofstream(tmp_ / "changed.mdb", std::ios::binary) << bytes;
  r = RunJetdb({"check", "--keys", Tmp("changed.mdb")});
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("key differs: index T.PerNome, row "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(", 1 differ, 0 not keyed\n"), std::string::npos) << r.out;
}

// Values exported as other readers read them: compressed text ending in a
// lone byte is the text before it (the checker calls the byte slack); a
// column of a type the engine does not know is its bytes, in base64, and a
// compaction copies it unchanged.
TEST_F(JetdbCliTest, ExportReadsLoneBytesAndUnknownTypes) {
  std::ofstream(tmp_ / "t.json") << R"({"tables": [{"name": "T", "rows": 2,
    "columns": [{"name": "Nome", "type": "text", "values": ["abcd", "efgh"]}]}]})";
  Result r = RunJetdb({"create", Tmp("t.mdb"), "--format", "jet4", "--recipe", Tmp("t.json")});
  ASSERT_EQ(r.code, 0) << r.err;
  std::ifstream in(tmp_ / "t.mdb", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  const size_t at = bytes.find("abcd");  // compressed: FF FE a b c d
  ASSERT_NE(at, std::string::npos);
  bytes[at + 2] = '\0';  // a b, then a two-byte run of one byte
  std::ofstream(tmp_ / "lone.mdb", std::ios::binary) << bytes;
  r = RunJetdb({"export", Tmp("lone.mdb"), "T"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{\"Nome\":\"ab\"}\n{\"Nome\":\"efgh\"}\n");
  r = RunJetdb({"check", "--verbose", Tmp("lone.mdb")});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("slack: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("text of column Nome ends in a lone byte"), std::string::npos) << r.out;

  const std::string db = Db("V2000_testV2000.mdb");
  REQUIRE_CORPUS(db);
  r = RunJetdb({"export", db, "MSysAccessObjects"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("{\"Data\":\"", 0), 0u) << r.out.substr(0, 200);
  const std::string jsonl = r.out;
  r = RunJetdb({"export", db, "MSysAccessObjects", "--format", "csv"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("Data,ID\r\n", 0), 0u) << r.out.substr(0, 200);
  // The same base64 in both forms.
  const std::string first_jsonl = jsonl.substr(9, jsonl.find('"', 9) - 9);
  const std::string first_csv = r.out.substr(9, r.out.find(',', 9) - 9);
  EXPECT_EQ(first_jsonl, first_csv);
  ASSERT_EQ(RunJetdb({"compact", db, Tmp("copy.mdb")}).code, 0);
  r = RunJetdb({"export", Tmp("copy.mdb"), "MSysAccessObjects"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, jsonl);
}

// Where a built database holds, for the first live row of table T, its
// date, its long value's reference, and that value's first chain row (the
// row's bounds and its slot), as offsets in the file.
// Opens the database at `path` and reads the definition of its table T.
void OpenTableT(const fs::path& path, std::unique_ptr<jet::Database>* db, jet::TableDef* def) {
  ASSERT_TRUE(jet::Database::Open(jet::DefaultEnv(), path, db).ok());
  const jet::CatalogEntry* entry = (*db)->catalog().FindTable("T");
  ASSERT_NE(entry, nullptr);
  ASSERT_TRUE((*db)->ReadTable(*entry, def).ok());
}

struct StoredValueAt {
  size_t page_size = 0;
  size_t date = 0, ref = 0, slot = 0, row_start = 0, row_end = 0;
};

void FindStoredValues(const fs::path& path, StoredValueAt* at) {
  std::unique_ptr<jet::Database> db;
  jet::TableDef def;
  OpenTableT(path, &db, &def);
  if (::testing::Test::HasFatalFailure()) return;
  const jet::Format& f = db->format();
  at->page_size = f.page_size;
  auto in_file = [&](const jet::RowLocation& loc, const uint8_t* p) {
    return size_t{loc.physical.page} * f.page_size + static_cast<size_t>(p - loc.page->data());
  };
  jet::Status s = jet::ForEachLiveRow(
      db->pager(), def, jet::ForeignPage::kRefuse, [&](jet::RowPointer p, const uint8_t*, size_t) {
        if (at->ref) return jet::Status::Ok();
        jet::RowLocation loc, lv;
        JET_RETURN_IF_ERROR(jet::FetchRow(db->pager(), p, &loc));
        jet::RowView view;
        JET_RETURN_IF_ERROR(view.Decode(f, def, loc.data(), loc.size()));
        jet::Field date, ole;
        JET_RETURN_IF_ERROR(view.GetField(*def.FindColumn("Quando"), &date));
        JET_RETURN_IF_ERROR(view.GetField(*def.FindColumn("Dati"), &ole));
        at->date = in_file(loc, date.data);
        at->ref = in_file(loc, ole.data);
        jet::LongValueRef ref;
        JET_RETURN_IF_ERROR(jet::LongValueRef::Decode(ole.data, ole.size, &ref));
        if (!ref.is_chain()) return jet::Status::Corrupt("the value is not a chain");
        JET_RETURN_IF_ERROR(jet::FetchRow(db->pager(), ref.pointer, &lv));
        // The row starting lowest on its page: moving its start moves no other row's end.
        if (ref.pointer.row + 1u != jet::GetU16(lv.page->data() + f.data_row_count))
          return jet::Status::Corrupt("the chain's first row is not its page's last");
        at->slot = in_file(lv, lv.page->data() + f.data_row_offsets + 2 * ref.pointer.row);
        at->row_start = in_file(lv, lv.data());
        at->row_end = at->row_start + lv.size();
        return jet::Status::Ok();
      });
  ASSERT_TRUE(s.ok()) << s.ToString();
}

// One rule for what a stored value may hold, kept alike by export, check,
// compact and salvage. A chain row holding its link alone (its bytes taken
// off the declared length) is a part of no bytes, and reads; one shorter
// than its link is damage, as are rows holding other than the declared
// length, and a date outside years 100..9999 or not
// finite: export refuses it, the check reports it, a compaction refuses and
// a salvage leaves out the row (or the value) and records the row's bytes.
TEST_F(JetdbCliTest, ExportCheckAndRepairJudgeAStoredValueAlike) {
  using Patch = std::function<void(const StoredValueAt&, uint8_t* file)>;
  auto date = [](double days) {
    return Patch(
        [days](const StoredValueAt& at, uint8_t* file) { jet::PutF64(file + at.date, days); });
  };
  // The chain's first row cut to its last `kept` bytes, which take its link
  // when they can.
  auto chain_row_of = [](size_t kept) {
    return Patch([kept](const StoredValueAt& at, uint8_t* file) {
      const size_t start = at.row_end - kept;
      if (kept >= jet::kLongValueLinkSize)
        jet::PutU32(file + start, jet::GetU32(file + at.row_start));
      const uint16_t slot = jet::GetU16(file + at.slot);
      jet::PutU16(file + at.slot,
                  static_cast<uint16_t>((slot & ~jet::kRowOffsetMask) | (start % at.page_size)));
      jet::PutU32(file + at.ref,
                  jet::GetU32(file + at.ref) - static_cast<uint32_t>(start - at.row_start));
    });
  };
  // The value's declared length moved by `by` bytes from what its rows hold.
  auto declared = [](int32_t by) {
    return Patch([by](const StoredValueAt& at, uint8_t* file) {
      jet::PutU32(file + at.ref, static_cast<uint32_t>(jet::GetU32(file + at.ref) + by));
    });
  };
  constexpr const char* kWhole = "2 rows kept, 0 rows lost, 0 values lost";
  constexpr const char* kValueLost = "2 rows kept, 0 rows lost, 1 values lost";
  constexpr const char* kRowLost = "1 rows kept, 1 rows lost, 0 values lost";
  const struct {
    const char* name;
    Patch patch;
    const char* salvage;  // the salvage's summary
    const char* refusal;  // what export says; null: it reads
  } cases[] = {
      {"a chain row holding its link alone", chain_row_of(4), kWhole, nullptr},
      {"a chain row shorter than its link", chain_row_of(3), kValueLost,
       "too short for a chain link"},
      // A row written over by another value's holds more or less than the
      // value declares: never read as the value.
      {"rows holding more than the declared length", declared(-1), kValueLost,
       "longer than its declared"},
      {"rows holding less than the declared length", declared(1), kValueLost, "declares 9001"},
      {"the first day of year 100", date(-657434.0), kWhole, nullptr},
      {"the last moment of year 9999", date(2958465.99999), kWhole, nullptr},
      {"a day before year 100", date(-657435.0), kRowLost, "is out of range"},
      {"the first day past year 9999", date(2958466.0), kRowLost, "is out of range"},
      {"NaN", date(std::numeric_limits<double>::quiet_NaN()), kRowLost, "is out of range"},
      {"-infinity", date(-std::numeric_limits<double>::infinity()), kRowLost, "is out of range"},
  };
  std::ofstream(tmp_ / "v.json") << R"({"tables": [{"name": "T", "rows": 2,
    "columns": [{"name": "Id", "type": "long", "autonumber": true},
                {"name": "Quando", "type": "datetime"},
                {"name": "Dati", "type": "ole", "lengths": [9000]}],
    "indexes": [{"name": "PrimaryKey", "columns": ["Id"], "primary": true}]}]})";
  for (const char* format : {"jet4", "jet3"}) {
    const std::string built = Tmp(std::string(format) + ".mdb");
    Result r = RunJetdb({"create", built, "--format", format, "--recipe", Tmp("v.json")});
    ASSERT_EQ(r.code, 0) << r.err;
    StoredValueAt at;
    ASSERT_NO_FATAL_FAILURE(FindStoredValues(Utf8Path(built), &at));
    std::ifstream in(Utf8Path(built), std::ios::binary);
    const std::string original((std::istreambuf_iterator<char>(in)), {});
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(format) + ": " + c.name);
      const std::string db = Tmp(std::string(format) + "-patched.mdb");
      const std::string compacted = Tmp("compacted.mdb"), salvaged = Tmp("salvaged.mdb");
      for (const std::string& f : {db, compacted, salvaged}) fs::remove(Utf8Path(f));
      std::string bytes = original;
      c.patch(at, reinterpret_cast<uint8_t*>(bytes.data()));
      std::ofstream(Utf8Path(db), std::ios::binary) << bytes;

      const bool reads = c.refusal == nullptr;
      const Result exported = RunJetdb({"export", db, "T"});
      EXPECT_EQ(exported.code, reads ? 0 : 2) << exported.err;
      r = RunJetdb({"check", db});
      EXPECT_EQ(r.code, reads ? 0 : 1) << r.out << r.err;
      r = RunJetdb({"compact", db, compacted});
      EXPECT_EQ(r.code, reads ? 0 : 1) << r.err;
      r = RunJetdb({"salvage", db, salvaged});
      EXPECT_EQ(r.code, reads ? 0 : 1) << r.err;
      EXPECT_NE(r.err.find(c.salvage), std::string::npos) << r.err;
      EXPECT_EQ(RunJetdb({"check", salvaged}).code, 0);
      r = RunJetdb({"export", salvaged, "T"});
      EXPECT_EQ(r.code, 0) << r.err;
      if (reads) {
        EXPECT_EQ(r.out, exported.out);
        EXPECT_EQ(RunJetdb({"export", compacted, "T"}).out, exported.out);
        continue;
      }
      EXPECT_NE(exported.err.find(c.refusal), std::string::npos) << exported.err;
      r = RunJetdb({"export", salvaged, "MSysCompactError"});
      EXPECT_NE(r.out.find("\"ErrorRecid\":\""), std::string::npos) << r.out;
    }
  }
}

// Where each live row of table T keeps its date (column Quando), by its Id:
// the row's pointer and the date's offset in the file; and how many data
// pages T has.
struct DateAt {
  jet::RowPointer row;
  size_t offset = 0;
};

void FindDates(const fs::path& path, std::map<int32_t, DateAt>* dates, size_t* pages) {
  std::unique_ptr<jet::Database> db;
  jet::TableDef def;
  OpenTableT(path, &db, &def);
  if (::testing::Test::HasFatalFailure()) return;
  const jet::Format& f = db->format();
  jet::LiveRowWalk walk(db->pager(), &def, jet::ForeignPage::kSkip);
  jet::Status s = walk.Init();
  ASSERT_TRUE(s.ok()) << s.ToString();
  *pages = walk.pages().size();
  s = walk.ForEach([&](const jet::LiveRow& row) {
    jet::RowLocation loc;
    JET_RETURN_IF_ERROR(jet::FetchRow(db->pager(), row.pointer, &loc));
    jet::RowView view;
    JET_RETURN_IF_ERROR(view.Decode(f, def, loc.data(), loc.size()));
    jet::Field id, date;
    JET_RETURN_IF_ERROR(view.GetField(*def.FindColumn("Id"), &id));
    JET_RETURN_IF_ERROR(view.GetField(*def.FindColumn("Quando"), &date));
    if (date.is_null) return jet::Status::Corrupt("a row without a date");
    (*dates)[jet::GetI32(id.data)] = {row.pointer,
                                      size_t{loc.physical.page} * f.page_size +
                                          static_cast<size_t>(date.data - loc.page->data())};
    return jet::Status::Ok();
  });
  ASSERT_TRUE(s.ok()) << s.ToString();
}

// A table of many pages, read by several threads at once, ends where one
// walk would: at its first row that does not decode, every row before it
// written and no part of it, whatever bad rows follow on later pages.
TEST_F(JetdbCliTest, ExportOfALargeTableEndsAtItsFirstBadRow) {
  constexpr int32_t kRows = 6000;
  std::ofstream(tmp_ / "big.json") << R"({"tables": [{"name": "T", "rows": 6000,
    "columns": [{"name": "Id", "type": "long", "autonumber": true},
                {"name": "Quando", "type": "datetime"},
                {"name": "Nome", "type": "text", "length": 60, "min_length": 20, "max_length": 60},
                {"name": "Note", "type": "memo", "min_length": 0, "max_length": 3000,
                 "nulls": 0.3}]}]})";
  const std::string built = Tmp("big.mdb");
  Result r = RunJetdb({"create", built, "--format", "jet4", "--recipe", Tmp("big.json")});
  ASSERT_EQ(r.code, 0) << r.err;
  std::map<int32_t, DateAt> dates;
  size_t pages = 0;
  ASSERT_NO_FATAL_FAILURE(FindDates(Utf8Path(built), &dates, &pages));
  ASSERT_EQ(dates.size(), size_t{kRows});
  ASSERT_GE(pages, 100u);  // many runs of the pages a thread reads at a time
  std::ifstream in(Utf8Path(built), std::ios::binary);
  const std::string original((std::istreambuf_iterator<char>(in)), {});

  const struct {
    std::vector<int32_t> bad;  // rows whose date is out of range
    int32_t first;             // the first of them in the walk
  } cases[] = {
      {{4000}, 4000},
      {{kRows}, kRows},
      {{2500, 5000}, 2500},
      {{5900, 1200, 3600}, 1200},
  };
  for (const char* format : {"jsonl", "csv"}) {
    r = RunJetdb({"export", built, "T", "--format", format});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string whole = r.out;
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(format) + ", first bad row " + std::to_string(c.first));
      std::string bytes = original;
      for (int32_t id : c.bad)
        jet::PutF64(reinterpret_cast<uint8_t*>(bytes.data()) + dates.at(id).offset, -1e9);
      const std::string db = Tmp("bad.mdb");
      std::ofstream(Utf8Path(db), std::ios::binary | std::ios::trunc) << bytes;
      r = RunJetdb({"export", db, "T", "--format", format});
      EXPECT_EQ(r.code, 2);
      const std::string line = std::string(format) == "csv"
                                   ? "\n" + std::to_string(c.first) + ","
                                   : "\n{\"Id\":" + std::to_string(c.first) + ",";
      const size_t at = whole.find(line);
      ASSERT_NE(at, std::string::npos);
      EXPECT_TRUE(r.out == whole.substr(0, at + 1))
          << r.out.size() << " bytes written, " << at + 1 << " expected";
      EXPECT_TRUE(OneLine(r.err)) << r.err;
      EXPECT_NE(r.err.find(jet::DescribeRow(dates.at(c.first).row) + ", column \"Quando\""),
                std::string::npos)
          << r.err;
    }
  }
}

}  // namespace
