// Faults through the file interface (reads and writes that fail, a full disk,
// a crash at each stage, a rename that meets a new target) and mutated
// sources: each failure keeps its kind, the source never changes, nothing is
// left at the destination, and a success is always a verified copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "jet/builder/builder.h"
#include "jet/check/check.h"
#include "jet/compact/compact.h"
#include "jet/compact/salvage.h"
#include "jet/compact/verify_copy.h"
#include "jet/read/database.h"
#include "jet/read/table_reader.h"
#include "jet/read/value.h"
#include "tests/jet/damage.h"
#include "tests/jet/fault_env.h"
#include "tests/test_files.h"
#include "tools/jetdb/commands.h"
#include "tools/jetdb/exit_code.h"

#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace {

namespace fs = std::filesystem;
using Code = jet::Status::Code;
using fault_env::FaultEnv;
using fault_env::Faults;

using test_files::ReadAll;
using test_files::ScratchDir;
using test_files::WriteAll;

// Small, but with every kind of structure a read can fail in: deleted rows,
// long values over several pages, two indexes, two tables grown in turns.
const char kRecipe[] = R"({
  "seed": 7, "interleave": true,
  "tables": [
    {"name": "Ordini", "rows": 80, "delete": 0.3, "rewrite_long_values": 0.4,
     "columns": [
       {"name": "Id", "type": "long", "autonumber": true},
       {"name": "Cliente", "type": "text", "length": 30, "min_length": 3, "max_length": 30},
       {"name": "Importo", "type": "currency"},
       {"name": "Note", "type": "memo", "lengths": [20, 5000, 600]}],
     "indexes": [{"name": "PrimaryKey", "columns": ["Id"], "primary": true},
                 {"name": "PerImporto", "columns": ["-Importo"]}]},
    {"name": "Righe", "rows": 150, "delete": 0.2,
     "columns": [
       {"name": "Ordine", "type": "long"},
       {"name": "Quantita", "type": "integer", "nulls": 0.2}]}
  ]
})";

jet::Status BuildSource(jet::JetVersion version, const fs::path& path) {
  jet::Recipe recipe;
  JET_RETURN_IF_ERROR(jet::ParseRecipe(kRecipe, version, &recipe));
  return jet::BuildDatabase(jet::DefaultEnv(), path, version, recipe);
}

// Everything export reads: the catalog, each table's definition, every row
// and every value (long values included).
jet::Status ReadEveryValue(jet::Env* env, const fs::path& path) {
  std::unique_ptr<jet::Database> db;
  JET_RETURN_IF_ERROR(jet::Database::Open(env, path, &db));
  jet::ValueDecoder decoder(db->pager(), db->header().code_page);
  for (const jet::CatalogEntry* entry : db->catalog().Tables(/*include_system=*/false)) {
    jet::TableDef def;
    JET_RETURN_IF_ERROR(db->ReadTable(*entry, &def));
    jet::TableReader reader(db->pager(), &def, jet::ForeignPage::kSkip);
    for (;;) {
      bool has_row = false;
      JET_RETURN_IF_ERROR(reader.Next(&has_row));
      if (!has_row) break;
      for (const jet::ColumnDef& c : def.columns) {
        jet::Field f;
        jet::Value v;
        JET_RETURN_IF_ERROR(reader.row().GetField(c, &f));
        JET_RETURN_IF_ERROR(decoder.Decode(c, f, &v));
      }
    }
  }
  return jet::Status::Ok();
}

// ---------------------------------------------------------------------------
// Faults on a corpus file: writes, a full disk, flushes, the rename, a crash.

class FaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    src_ = fs::path(UTD_SHARED_DIR) / "corpus" / "V2003_test2V2003.mdb";
    if (!fs::exists(src_)) GTEST_SKIP() << "corpus absent: " << src_;
    dir_ = std::make_unique<ScratchDir>("fault");
    dst_ = dir_->path() / "out.mdb";
    original_ = ReadAll(src_);
  }
  std::vector<std::string> Entries() const { return dir_->Entries(); }
  fs::path src_, dst_;
  std::unique_ptr<ScratchDir> dir_;
  std::string original_;
};

// Every stage a compaction can fail at: a write (the first, one in the
// middle, the last) failing with an I/O error, a full disk or a crash (from
// it on nothing reaches the disk, the cleanup included), the file's flush, the
// rename, the directory's flush. Each ends in its kind with the source
// unchanged and nothing at the destination; only a crash may leave its
// temporary file, and that does not block the next compaction.
TEST_F(FaultTest, EveryStageFailsCleanly) {
  Faults probe;
  FaultEnv probe_env(&probe);
  ASSERT_TRUE(jet::CompactDatabase(&probe_env, src_, dst_).ok());
  const int writes = probe.writes;
  ASSERT_GT(writes, 2);
  fs::remove(dst_);

  struct Case {
    std::string what;
    Faults faults;
    Code code;
  };
  std::vector<Case> cases, crashes;  // crashes last: they leave temporary files
  for (int w : {0, writes / 2, writes - 1}) {
    Faults io;
    io.fail_write = w;
    cases.push_back({"write error at " + std::to_string(w), io, Code::kIoError});
    Faults full = io;
    full.no_space = true;
    cases.push_back({"disk full at " + std::to_string(w), full, Code::kNoSpace});
    Faults crash = io;
    crash.crash = true;
    crashes.push_back({"crash at write " + std::to_string(w), crash, Code::kIoError});
  }
  Faults sync;
  sync.fail_sync = true;
  cases.push_back({"file sync", sync, Code::kIoError});
  Faults rename;
  rename.fail_rename = true;
  cases.push_back({"rename", rename, Code::kIoError});
  Faults dirsync;
  dirsync.fail_sync_dir = true;
  cases.push_back({"directory sync", dirsync, Code::kIoError});
  cases.insert(cases.end(), crashes.begin(), crashes.end());

  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    FaultEnv env(&c.faults);
    jet::Status s = jet::CompactDatabase(&env, src_, dst_);
    EXPECT_EQ(s.code(), c.code) << s.ToString();
    EXPECT_FALSE(fs::exists(dst_));
    if (!c.faults.crash) {
      EXPECT_EQ(Entries(), std::vector<std::string>{});
    }
    EXPECT_TRUE(ReadAll(src_) == original_);
  }
  ASSERT_TRUE(jet::CompactDatabase(jet::DefaultEnv(), src_, dst_).ok());
  jet::CheckReport report;
  ASSERT_TRUE(jet::CheckDatabase(jet::DefaultEnv(), dst_, {}, &report).ok());
  EXPECT_TRUE(report.sound());
}

// Bit flips, truncation and swapped pages from a fixed seed: a refusal as
// damaged (or not Jet, or unsupported), or a verified copy that the checker
// finds sound; never a crash, a hang, an I/O error or a fault of ours. The
// same of a salvage, which writes a copy at least as often.
TEST_F(FaultTest, MutatedSourcesAreRefusedOrCompactVerified) {
  std::mt19937 rng(20240611);
  const size_t page = 4096;
  const size_t pages = original_.size() / page;
  int succeeded = 0, failed = 0, salvaged = 0;
  std::vector<std::string> original_rows, original_fixed;
  ASSERT_TRUE(jet::testing::RowsOf(src_, true, &original_rows).ok());
  ASSERT_TRUE(jet::testing::RowsOf(src_, false, &original_fixed).ok());
  for (int round = 0; round < 60; ++round) {
    std::string bytes = original_;
    std::string what;
    size_t flips = 0;  // a flipped bit in a value no structure speaks of passes unseen
    switch (round % 3) {
      case 0: {
        flips = 1 + rng() % 8;
        for (size_t i = 0; i < flips; ++i) {
          size_t at = page + rng() % (bytes.size() - page);  // the header stays readable
          bytes[at] = static_cast<char>(bytes[at] ^ (1 << (rng() % 8)));
        }
        what = "bit flips";
        break;
      }
      case 1:
        bytes.resize(page * (1 + rng() % (pages - 1)) + (rng() % 2 ? rng() % page : 0));
        what = "truncated to " + std::to_string(bytes.size());
        break;
      default: {
        size_t a = 1 + rng() % (pages - 1), b = 1 + rng() % (pages - 1);
        std::swap_ranges(bytes.begin() + static_cast<std::ptrdiff_t>(a * page),
                         bytes.begin() + static_cast<std::ptrdiff_t>((a + 1) * page),
                         bytes.begin() + static_cast<std::ptrdiff_t>(b * page));
        what = "pages " + std::to_string(a) + " and " + std::to_string(b) + " swapped";
      }
    }
    SCOPED_TRACE("round " + std::to_string(round) + ": " + what);
    const fs::path mutated = dir_->path() / "mutated.mdb";
    WriteAll(mutated, bytes);
    jet::CompactStats stats;
    jet::Status s = jet::CompactDatabase(jet::DefaultEnv(), mutated, dst_, &stats);
    EXPECT_TRUE(ReadAll(mutated) == bytes);
    if (s.ok()) {
      ++succeeded;
      jet::CheckReport report;
      ASSERT_TRUE(jet::CheckDatabase(jet::DefaultEnv(), dst_, {}, &report).ok());
      EXPECT_TRUE(report.sound());
      // Nothing repaired: the copy holds exactly the rows the table reader
      // reads from the mutated source (a structurally sound copy can still
      // lack a row).
      if (stats.rebuilt.empty()) {
        jet::Status same = jet::VerifyCopy(jet::DefaultEnv(), mutated, dst_);
        EXPECT_TRUE(same.ok()) << same.ToString();
      } else {
        // Repaired: the undamaged original's rows, each flip costing one row
        // at most.
        std::vector<std::string> rows;
        ASSERT_TRUE(jet::testing::RowsOf(dst_, true, &rows).ok());
        EXPECT_LE(jet::testing::RowsApart(rows, original_rows), 2 * flips);
      }
      fs::remove(dst_);
    } else {
      ++failed;
      EXPECT_TRUE(s.code() == Code::kCorrupt || s.code() == Code::kUnsupported ||
                  s.code() == Code::kNotJet)
          << jet::CodeName(s.code()) << ": " << s.ToString();
      EXPECT_FALSE(fs::exists(dst_));
    }
    // A salvage of the same bytes: a sound copy, or nothing and a refusal.
    jet::SalvageReport salvage;
    s = jet::SalvageDatabase(jet::DefaultEnv(), mutated, dst_, &salvage);
    if (s.ok()) {
      ++salvaged;
      jet::CheckReport report;
      ASSERT_TRUE(jet::CheckDatabase(jet::DefaultEnv(), dst_, {}, &report).ok());
      EXPECT_TRUE(report.sound());
      // Every kept row is explained by a row of the original (long values
      // may have gone null), each flip leaving one row unexplained at most.
      std::vector<std::string> kept, unexplained;
      ASSERT_TRUE(jet::testing::RowsOf(dst_, false, &kept).ok());
      std::set_difference(kept.begin(), kept.end(), original_fixed.begin(), original_fixed.end(),
                          std::back_inserter(unexplained));
      EXPECT_LE(unexplained.size(), flips) << (unexplained.empty() ? "" : unexplained[0]);
      fs::remove(dst_);
    } else {
      EXPECT_TRUE(s.code() == Code::kCorrupt || s.code() == Code::kUnsupported ||
                  s.code() == Code::kNotJet)
          << "salvage: " << jet::CodeName(s.code()) << ": " << s.ToString();
      EXPECT_FALSE(fs::exists(dst_));
    }
    fs::remove(mutated);
    EXPECT_EQ(Entries(), std::vector<std::string>{});
  }
  EXPECT_GT(failed, 0);
  EXPECT_GE(salvaged, succeeded);
  RecordProperty("compacted", succeeded);
  RecordProperty("salvaged", salvaged);
}

// ---------------------------------------------------------------------------
// Reads that fail, on built databases of both formats: whatever the read
// was for (header, catalog, definitions, maps, rows, long values, indexes,
// the copy read back), the failure is an I/O error, never damage.

class ReadFaults : public ::testing::TestWithParam<jet::JetVersion> {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<ScratchDir>("read-faults");
    src_ = dir_->path() / "source.mdb";
    dst_ = dir_->path() / "out.mdb";
    jet::Status s = BuildSource(GetParam(), src_);
    ASSERT_TRUE(s.ok()) << s.ToString();
    original_ = ReadAll(src_);
  }
  // Indexes of reads to fail, spread over `reads` reads.
  static std::vector<int> Spread(int reads) {
    std::vector<int> at = {0, 1, 2, reads / 4, reads / 2, 3 * reads / 4, reads - 2, reads - 1};
    std::sort(at.begin(), at.end());
    at.erase(std::unique(at.begin(), at.end()), at.end());
    return at;
  }
  std::unique_ptr<ScratchDir> dir_;
  fs::path src_, dst_;
  std::string original_;
};

TEST_P(ReadFaults, CompactionReportsAnIoError) {
  Faults probe;
  FaultEnv probe_env(&probe);
  ASSERT_TRUE(jet::CompactDatabase(&probe_env, src_, dst_).ok());
  ASSERT_GT(probe.reads, 8);
  fs::remove(dst_);
  for (int at : Spread(probe.reads)) {
    for (int failing : {1, INT_MAX}) {
      SCOPED_TRACE("read " + std::to_string(at) + " of " + std::to_string(probe.reads) +
                   (failing == 1 ? " fails" : " and every later one fail"));
      Faults faults;
      faults.fail_read = at;
      faults.failing_reads = failing;
      FaultEnv env(&faults);
      jet::Status s = jet::CompactDatabase(&env, src_, dst_);
      EXPECT_EQ(s.code(), Code::kIoError) << jet::CodeName(s.code()) << ": " << s.ToString();
      EXPECT_EQ(dir_->Entries(), std::vector<std::string>{"source.mdb"});
    }
  }
  EXPECT_TRUE(ReadAll(src_) == original_);
}

TEST_P(ReadFaults, CheckAndReadingReportAnIoError) {
  Faults probe;
  FaultEnv probe_env(&probe);
  jet::CheckReport report;
  ASSERT_TRUE(jet::CheckDatabase(&probe_env, src_, {}, &report).ok());
  ASSERT_TRUE(report.sound());
  const int check_reads = probe.reads;
  probe.reads = 0;
  ASSERT_TRUE(ReadEveryValue(&probe_env, src_).ok());
  const int export_reads = probe.reads;

  for (int at : Spread(check_reads)) {
    SCOPED_TRACE("check: read " + std::to_string(at) + " of " + std::to_string(check_reads) +
                 " fails");
    Faults faults;
    faults.fail_read = at;
    FaultEnv env(&faults);
    jet::Status s = jet::CheckDatabase(&env, src_, {}, &report);
    EXPECT_EQ(s.code(), Code::kIoError) << jet::CodeName(s.code()) << ": " << s.ToString();
    EXPECT_EQ(report.damage, 0u) << "a failed read reported as damage";
  }
  for (int at : Spread(export_reads)) {
    SCOPED_TRACE("reading: read " + std::to_string(at) + " of " + std::to_string(export_reads) +
                 " fails");
    Faults faults;
    faults.fail_read = at;
    faults.failing_reads = INT_MAX;
    FaultEnv env(&faults);
    jet::Status s = ReadEveryValue(&env, src_);
    EXPECT_EQ(s.code(), Code::kIoError) << jet::CodeName(s.code()) << ": " << s.ToString();
  }
}

// Another process creates the destination between the compaction's first
// look and its rename: the rename refuses to replace it.
TEST_P(ReadFaults, RenameThatCannotReplaceLeavesTheNewTargetAlone) {
  Faults faults;
  faults.before_rename = [](const fs::path& to) { WriteAll(to, "someone else's"); };
  FaultEnv env(&faults);
  jet::Status s = jet::CompactDatabase(&env, src_, dst_);
  EXPECT_EQ(s.code(), Code::kExists) << s.ToString();
  EXPECT_EQ(faults.renames, 1);
  EXPECT_EQ(ReadAll(dst_), "someone else's");
  EXPECT_EQ(dir_->Entries(),
            (std::vector<std::string>{"out.mdb", "source.mdb"}));  // no temporary left
  EXPECT_TRUE(ReadAll(src_) == original_);
}

INSTANTIATE_TEST_SUITE_P(Formats, ReadFaults,
                         ::testing::Values(jet::JetVersion::kJet4, jet::JetVersion::kJet3),
                         [](const auto& info) {
                           return info.param == jet::JetVersion::kJet4 ? "Jet4" : "Jet3";
                         });

// ---------------------------------------------------------------------------
// jetdb's exit codes: 0 done; 1 refused or damage found; 2 not a Jet
// database, an I/O error, or a fault of jetdb itself. The commands run in
// this process, on the file interface given to them.

// A read of the source that fails is an I/O error for every command that
// reads it: exit 2, never "damaged".
TEST_P(ReadFaults, SourceReadErrorIsExit2ForEveryCommand) {
  const std::string src = src_.string();
  struct Command {
    const char* name;
    std::function<int(jet::Env*)> run;
  } commands[] = {
      {"check", [&](jet::Env* env) { return jetdb::RunCheck({.db = src}, env); }},
      {"export",
       [&](jet::Env* env) { return jetdb::RunExport({.db = src, .table = "Righe"}, env); }},
      {"compact",
       [&](jet::Env* env) { return jetdb::RunCompact({.src = src, .dst = dst_.string()}, env); }},
  };
  for (const Command& c : commands) {
    Faults probe;
    probe.read_path = src_;
    FaultEnv probe_env(&probe);
    ASSERT_EQ(c.run(&probe_env), 0) << c.name;
    fs::remove(dst_);
    for (int at : Spread(probe.reads)) {
      SCOPED_TRACE(std::string("jetdb ") + c.name + ": read " + std::to_string(at) +
                   " of the source's " + std::to_string(probe.reads) +
                   " fails, and every later one");
      Faults faults;
      faults.read_path = src_;
      faults.fail_read = at;
      faults.failing_reads = INT_MAX;
      FaultEnv env(&faults);
      EXPECT_EQ(c.run(&env), 2);
      EXPECT_EQ(dir_->Entries(), std::vector<std::string>{"source.mdb"});
    }
  }
  EXPECT_TRUE(ReadAll(src_) == original_);
}

#if defined(JETDB_PATH) && !defined(_WIN32)
// `jetdb compact` as a user runs it, in a process of its own; stderr to `err`.
int RunCompactProcess(const fs::path& src, const fs::path& dst, const fs::path& err) {
  const std::string cmd = std::string("\"") + JETDB_PATH + "\" compact \"" + src.string() +
                          "\" \"" + dst.string() + "\" 2>\"" + err.string() + "\"";
  const int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}
#endif

// Every outcome a compaction can end in: the fixture that makes it, the
// library's status code and jetdb's exit code (0 done, 1 refused, 2 not Jet
// or an I/O error), through the library, the command in this process and,
// where no fault is injected, the jetdb binary in its own (one line on
// stderr for a failure, nothing for a success). The source never changes,
// and nothing is left at the destination but a complete, sound copy or
// what was there.
TEST(ErrorKinds, EachFixtureEndsInItsCodeAndExitCode) {
  ScratchDir fixtures("error-kinds");
  const fs::path built = fixtures.path() / "built.mdb";
  ASSERT_TRUE(BuildSource(jet::JetVersion::kJet4, built).ok());
  const std::string good = ReadAll(built);
  uint32_t page_size = 0, ordini_definition = 0, copy_pages = 0;
  {
    std::unique_ptr<jet::Database> db;
    ASSERT_TRUE(jet::Database::Open(jet::DefaultEnv(), built, &db).ok());
    page_size = db->format().page_size;
    const jet::CatalogEntry* ordini = db->catalog().FindTable("Ordini");
    ASSERT_NE(ordini, nullptr);
    ordini_definition = ordini->table_page();
    const fs::path copy = fixtures.path() / "copy.mdb";
    ASSERT_TRUE(jet::CompactDatabase(jet::DefaultEnv(), built, copy).ok());
    copy_pages = static_cast<uint32_t>(fs::file_size(copy) / page_size);
  }
  auto with_byte = [&](const char* name, uint64_t offset, uint8_t value) {
    std::string bytes = good;
    bytes.at(offset) = static_cast<char>(value);
    const fs::path p = fixtures.path() / name;
    WriteAll(p, bytes);
    return p;
  };
  // Ordini's definition page no longer says it is one.
  const fs::path damaged = with_byte("damaged.mdb", uint64_t{ordini_definition} * page_size, 0x01);
  // A password: the masked password field's first unit becomes an 'A'.
  const fs::path password =
      with_byte("password.mdb", jet::kHeaderPasswordOffset, good[jet::kHeaderPasswordOffset] ^ 'A');
  const fs::path not_jet = fixtures.path() / "notes.txt";
  WriteAll(not_jet, std::string(5000, 'x'));
  const fs::path empty = fixtures.path() / "empty.mdb";
  WriteAll(empty, "");

  struct Case {
    const char* what;
    fs::path source;
    std::function<void(Faults*)> faults;
    std::function<void(const fs::path& dst)> before;  // prepares the destination
    Code code;
    int exit_code;
    bool faulted = true;  // the file interface injects a fault: in this process only
  };
  const auto none = [](Faults*) {};
  const auto nothing = [](const fs::path&) {};
  const Case cases[] = {
      {"compacted", built, none, nothing, Code::kOk, 0, false},
      {"empty file", empty, none, nothing, Code::kNotJet, 2, false},
      {"damaged", damaged, none, nothing, Code::kCorrupt, 1, false},
      {"missing", fixtures.path() / "absent.mdb", none, nothing, Code::kIoError, 2},
      {"unwritable destination", built, none,
       [](const fs::path& dst) { fs::remove(dst.parent_path()); }, Code::kIoError, 2},
      {"write error", built, [](Faults* f) { f->fail_write = 3; }, nothing, Code::kIoError, 2},
      {"disk full", built,
       [](Faults* f) {
         f->fail_write = 3;
         f->no_space = true;
       },
       nothing, Code::kNoSpace, 2},
      {"in use", built, [](Faults* f) { f->lock_file_held = true; }, nothing, Code::kInUse, 1},
      {"mismatch", built,
       [&](Faults* f) {
         f->alter[uint64_t{copy_pages - 1} * page_size] = 0x7f;
       },  // the copy's last page: no such type
       nothing, Code::kMismatch, 1},
      {"exists", built, none, [](const fs::path& dst) { WriteAll(dst, "keep me"); }, Code::kExists,
       1, false},
      {"password-protected", password, none, nothing, Code::kPasswordProtected, 1, false},
      {"not Jet", not_jet, none, nothing, Code::kNotJet, 2, false},
      {"source read error", built,
       [&](Faults* f) {
         f->read_path = built;
         f->fail_read = 5;
       },
       nothing, Code::kIoError, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = ReadAll(c.source);
    enum class Via { kLibrary, kCommand, kProcess };
    for (Via via : {Via::kLibrary, Via::kCommand, Via::kProcess}) {
#if !defined(JETDB_PATH) || defined(_WIN32)
      // Under Wine the tool's path is a host path no Windows shell runs.
      if (via == Via::kProcess) continue;
#endif
      if (via == Via::kProcess && c.faulted) continue;
      SCOPED_TRACE(via == Via::kLibrary   ? "CompactDatabase"
                   : via == Via::kCommand ? "RunCompact"
                                          : "jetdb");
      ScratchDir dir("error-kind");
      const fs::path dst = dir.path() / "out" / "out.mdb";
      fs::create_directories(dst.parent_path());
      c.before(dst);
      const bool existed = fs::exists(dst);
      Faults faults;
      c.faults(&faults);
      FaultEnv env(&faults);
      if (via == Via::kCommand) {
        EXPECT_EQ(jetdb::RunCompact({.src = c.source.string(), .dst = dst.string()}, &env),
                  c.exit_code);
      } else if (via == Via::kLibrary) {
        jet::Status s = jet::CompactDatabase(&env, c.source, dst);
        EXPECT_EQ(s.code(), c.code) << jet::CodeName(s.code()) << ": " << s.ToString();
      } else {
#if defined(JETDB_PATH) && !defined(_WIN32)
        const fs::path err = dir.path() / "err.txt";
        EXPECT_EQ(RunCompactProcess(c.source, dst, err), c.exit_code);
        const std::string message = ReadAll(err);
        // stderr is a file here, not a terminal: no progress drawn on it.
        if (c.exit_code == 0) EXPECT_EQ(message, "");
        else
          EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << "one line: " << message;
#endif
      }
      EXPECT_EQ(ReadAll(c.source), before) << "source changed";
      if (fs::exists(dst.parent_path())) {
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(dst.parent_path()))
          left.push_back(e.path().filename().string());
        const bool kept = existed || c.code == Code::kOk;
        EXPECT_EQ(left, kept ? std::vector<std::string>{"out.mdb"} : std::vector<std::string>{});
      }
      if (existed) {
        EXPECT_EQ(ReadAll(dst), "keep me");
      } else if (c.code == Code::kOk) {
        jet::CheckReport report;
        EXPECT_TRUE(jet::CheckDatabase(jet::DefaultEnv(), dst, {}, &report).ok() && report.sound());
      }
    }
  }
  // A fault of jetdb itself is never the database's: exit 2 from every command.
  for (jetdb::Command command :
       {jetdb::Command::kTables, jetdb::Command::kExport, jetdb::Command::kCheck,
        jetdb::Command::kCompact, jetdb::Command::kCreate})
    EXPECT_EQ(jetdb::ExitCodeFor(command, jet::Status::Internal("an invariant broke")), 2);
}

#ifdef _WIN32
// Another process holds the source: open for writing by another handle, or
// its lock file held. Refused as in use, nothing written.
TEST(InUse, SourceHeldByAnotherProcessIsRefused) {
  ScratchDir dir("in-use");
  const fs::path src = dir.path() / "source.mdb";
  const fs::path dst = dir.path() / "out.mdb";
  ASSERT_TRUE(BuildSource(jet::JetVersion::kJet4, src).ok());
  const std::string original = ReadAll(src);
  fs::path ldb = src;
  ldb.replace_extension(".ldb");
  WriteAll(ldb, std::string(64, '\0'));

  struct Case {
    const char* what;
    fs::path held;
    DWORD access;
  } cases[] = {
      {"source open for writing", src, GENERIC_READ | GENERIC_WRITE},
      {"lock file held", ldb, GENERIC_READ | GENERIC_WRITE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HANDLE h = CreateFileW(c.held.c_str(), c.access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    jet::Status s = jet::CompactDatabase(jet::DefaultEnv(), src, dst);
    CloseHandle(h);
    EXPECT_EQ(s.code(), Code::kInUse) << s.ToString();
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"source.ldb", "source.mdb"}));
    EXPECT_TRUE(ReadAll(src) == original);
  }
  // Released, the same source compacts.
  EXPECT_TRUE(jet::CompactDatabase(jet::DefaultEnv(), src, dst).ok());
}
#endif

}  // namespace
