// Compaction of the real databases: every one either compacts into a sound,
// no larger, byte-for-byte reproducible copy, or is refused leaving nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "jet/check/check.h"
#include "jet/compact/compact.h"
#include "jet/read/catalog.h"
#include "jet/format/index_page.h"
#include "jet/read/pager.h"
#include "jet/read/table_def_reader.h"

#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace {

namespace fs = std::filesystem;

fs::path CorpusDir() { return fs::path(UTD_SHARED_DIR) / "corpus"; }

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class TempDir {
 public:
  TempDir() {
    path_ = fs::temp_directory_path() /
            ("utd-compact-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + std::to_string(reinterpret_cast<uintptr_t>(this)));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }
  // Names in the directory, for "nothing left behind" checks.
  std::vector<std::string> Entries() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(path_)) out.push_back(e.path().filename().string());
    return out;
  }

 private:
  fs::path path_;
};

std::vector<std::string> CorpusFiles() {
  std::vector<std::string> out;
  if (!fs::exists(CorpusDir())) return out;
  for (const auto& e : fs::directory_iterator(CorpusDir()))
    if (e.path().extension() == ".mdb") out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

bool Sound(const fs::path& p) {
  jet::CheckReport report;
  jet::Status s = jet::CheckDatabase(jet::DefaultEnv(), p, {}, &report);
  return s.ok() && report.sound();
}

// In a compacted file, a table with a primary key holds its rows in key
// order: walking the key's index meets row pointers in ascending order.
// Returns how many such tables hold two rows or more.
int ExpectRowsInPrimaryKeyOrder(const fs::path& p) {
  std::unique_ptr<jet::ReadableFile> file;
  EXPECT_TRUE(jet::DefaultEnv()->OpenForRead(p, &file).ok());
  if (!file) return 0;
  std::unique_ptr<jet::Pager> pager;
  EXPECT_TRUE(jet::Pager::Open(file.get(), &pager).ok());
  if (!pager) return 0;
  std::vector<uint32_t> tables;
  EXPECT_TRUE(jet::ListTablePages(pager.get(), &tables).ok());
  int keyed = 0;
  for (uint32_t t : tables) {
    jet::TableDef def;
    EXPECT_TRUE(jet::ReadTableDef(pager.get(), t, &def).ok());
    for (const jet::LogicalIndex& li : def.logical_indexes) {
      if (!li.primary()) continue;
      jet::Pager* pg = pager.get();
      jet::IndexWalker walker(
          pg->format(),
          [pg](uint32_t n, std::vector<uint8_t>* out) {
            jet::PageRef ref;
            JET_RETURN_IF_ERROR(pg->Get(n, &ref));
            out->assign(ref->data(), ref->data() + ref->size());
            return jet::Status::Ok();
          },
          pg->page_count(), t, def.physical_indexes.at(li.physical_index).root_page, li.name);
      uint32_t last = 0;
      uint64_t n = 0;
      for (;; ++n) {
        jet::IndexEntry e;
        bool done = false;
        jet::Status s = walker.Next(&e, &done);
        EXPECT_TRUE(s.ok()) << s.ToString();
        if (!s.ok() || done) break;
        EXPECT_TRUE(n == 0 || e.row.ToU32() > last)
            << "table at page " << t << ": key entry " << n << " points behind the previous";
        last = e.row.ToU32();
      }
      if (n > 1) ++keyed;
    }
  }
  return keyed;
}

TEST(CompactCorpus, EachFileCompactsVerifiedOrIsRefusedCleanly) {
  auto files = CorpusFiles();
  if (files.empty()) GTEST_SKIP() << "corpus absent: " << CorpusDir();
  int compacted = 0, keyed = 0;
  for (const std::string& name : files) {
    SCOPED_TRACE(name);
    TempDir dir;
    const fs::path src = CorpusDir() / name;
    const fs::path dst = dir.path() / "out.mdb";
    const std::string before = ReadAll(src);
    jet::Status s = jet::CompactDatabase(jet::DefaultEnv(), src, dst);
    EXPECT_EQ(ReadAll(src), before) << "source changed";
    if (name.find("password") != std::string::npos) {
      EXPECT_EQ(s.code(), jet::Status::Code::kPasswordProtected) << s.ToString();
    }
    if (!s.ok()) {
      // A refusal, never an I/O-level error, and nothing left behind.
      EXPECT_TRUE(s.code() == jet::Status::Code::kCorrupt ||
                  s.code() == jet::Status::Code::kUnsupported ||
                  s.code() == jet::Status::Code::kPasswordProtected)
          << s.ToString();
      EXPECT_EQ(s.message().find('\n'), std::string::npos);
      EXPECT_TRUE(dir.Entries().empty());
      continue;
    }
    ++compacted;
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"out.mdb"});
    EXPECT_TRUE(Sound(dst));
    EXPECT_LE(fs::file_size(dst), fs::file_size(src));
    keyed += ExpectRowsInPrimaryKeyOrder(dst);
    // Compacting the output again gives the same bytes.
    const fs::path again = dir.path() / "again.mdb";
    ASSERT_TRUE(jet::CompactDatabase(jet::DefaultEnv(), dst, again).ok());
    EXPECT_TRUE(ReadAll(dst) == ReadAll(again)) << "second compaction differs";
  }
  // The platform-written Jet 4 files and the encrypted one at least.
  EXPECT_GE(compacted, 10);
  EXPECT_GT(keyed, 0) << "no table with a primary key and rows in the corpus";
}

TEST(CompactContract, ExistingDestinationIsLeftUntouched) {
  const fs::path src = CorpusDir() / "empty_emptyJet4.mdb";
  if (!fs::exists(src)) GTEST_SKIP() << "corpus absent: " << src;
  TempDir dir;
  const fs::path dst = dir.path() / "out.mdb";
  { std::ofstream(dst, std::ios::binary) << "keep me"; }
  jet::Status s = jet::CompactDatabase(jet::DefaultEnv(), src, dst);
  EXPECT_EQ(s.code(), jet::Status::Code::kExists);
  EXPECT_EQ(ReadAll(dst), "keep me");
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"out.mdb"});
}

TEST(CompactContract, BadSourcesAreRefusedWithTheRightKind) {
  TempDir dir;
  const fs::path dst = dir.path() / "out.mdb";
  struct Case {
    const char* name;
    std::string bytes;
    jet::Status::Code code;
  } cases[] = {
      {"empty", "", jet::Status::Code::kNotJet},
      {"text", std::string(5000, 'x'), jet::Status::Code::kNotJet},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path src = dir.path() / (std::string(c.name) + ".mdb");
    { std::ofstream(src, std::ios::binary) << c.bytes; }
    EXPECT_EQ(jet::CompactDatabase(jet::DefaultEnv(), src, dst).code(), c.code);
    EXPECT_FALSE(fs::exists(dst));
    fs::remove(src);
  }
  jet::Status missing = jet::CompactDatabase(jet::DefaultEnv(), dir.path() / "none.mdb", dst);
  EXPECT_FALSE(missing.ok());
  EXPECT_TRUE(dir.Entries().empty());
}

// The command's exit codes: 0 compacted, 1 refused, 2 not Jet / I/O. Through
// a shell on POSIX hosts only (under Wine the tool's path is a host path).
#if defined(JETDB_PATH) && !defined(_WIN32)
TEST(CompactCommand, ExitCodes) {
  const fs::path good = CorpusDir() / "empty_emptyJet4.mdb";
  const fs::path password = CorpusDir() / "password_V2000_with-password.mdb";
  if (!fs::exists(good) || !fs::exists(password)) GTEST_SKIP() << "corpus absent";
  TempDir dir;
  auto run = [&](const fs::path& s, const fs::path& d) {
    std::string cmd = std::string("\"") + JETDB_PATH + "\" compact \"" + s.string() + "\" \"" +
                      d.string() + "\" 2>" + (dir.path() / "err.txt").string();
    int rc = std::system(cmd.c_str());
#ifndef _WIN32
    if (WIFEXITED(rc)) rc = WEXITSTATUS(rc);
#endif
    return rc;
  };
  const fs::path out = dir.path() / "out.mdb";
  EXPECT_EQ(run(good, out), 0);
  EXPECT_TRUE(fs::exists(out));
  EXPECT_EQ(run(good, out), 1);  // DST exists
  EXPECT_EQ(run(password, dir.path() / "p.mdb"), 1);
  EXPECT_FALSE(fs::exists(dir.path() / "p.mdb"));
  const fs::path text = dir.path() / "text.mdb";
  { std::ofstream(text, std::ios::binary) << std::string(5000, 'x'); }
  EXPECT_EQ(run(text, dir.path() / "t.mdb"), 2);
  EXPECT_FALSE(fs::exists(dir.path() / "t.mdb"));
}
#endif

}  // namespace
