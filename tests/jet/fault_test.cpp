// Faults through the file interface (write errors, a full disk, a crash at
// each stage) and mutated sources: the source never changes, nothing is left
// at the destination, and a success is always a verified copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "jet/check/check.h"
#include "jet/compact/compact.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Faults {
  int fail_write = -1;   // index of the write that fails (counting from 0)
  bool no_space = false; // that failure is a full disk
  bool crash = false;    // from that write on the process is "dead": nothing more reaches disk
  bool fail_sync = false;
  bool fail_rename = false;
  bool fail_sync_dir = false;
  int writes = 0;        // counted
  bool dead = false;
};

class FaultFile : public jet::WritableFile {
 public:
  FaultFile(std::unique_ptr<jet::WritableFile> base, Faults* f) : base_(std::move(base)), f_(f) {}
  jet::Status WriteAt(uint64_t offset, const void* data, size_t n) override {
    if (f_->dead) return jet::Status::IoError("process gone");
    int index = f_->writes++;
    if (index == f_->fail_write) {
      if (f_->crash) {
        // Half of this write reaches the disk, then nothing more does.
        (void)base_->WriteAt(offset, data, n / 2);
        f_->dead = true;
        return jet::Status::IoError("crash");
      }
      return f_->no_space ? jet::Status::NoSpace("disk full") : jet::Status::IoError("write error");
    }
    return base_->WriteAt(offset, data, n);
  }
  jet::Status ReadAt(uint64_t offset, void* out, size_t n) override {
    return base_->ReadAt(offset, out, n);
  }
  jet::Status Sync() override {
    if (f_->dead || f_->fail_sync) return jet::Status::IoError("sync failed");
    return base_->Sync();
  }
  jet::Status Close() override { return base_->Close(); }

 private:
  std::unique_ptr<jet::WritableFile> base_;
  Faults* f_;
};

class FaultEnv : public jet::Env {
 public:
  explicit FaultEnv(Faults* f) : base_(jet::DefaultEnv()), f_(f) {}
  jet::Status OpenForRead(const fs::path& p, std::unique_ptr<jet::ReadableFile>* out) override {
    return base_->OpenForRead(p, out);
  }
  jet::Status CreateNew(const fs::path& p, std::unique_ptr<jet::WritableFile>* out) override {
    if (f_->dead) return jet::Status::IoError("process gone");
    std::unique_ptr<jet::WritableFile> file;
    JET_RETURN_IF_ERROR(base_->CreateNew(p, &file));
    *out = std::make_unique<FaultFile>(std::move(file), f_);
    return jet::Status::Ok();
  }
  jet::Status RenameNoReplace(const fs::path& from, const fs::path& to) override {
    if (f_->dead || f_->fail_rename) return jet::Status::IoError("rename failed");
    return base_->RenameNoReplace(from, to);
  }
  jet::Status Remove(const fs::path& p) override {
    if (f_->dead) return jet::Status::IoError("process gone");  // a dead process cleans nothing
    return base_->Remove(p);
  }
  bool Exists(const fs::path& p) override { return base_->Exists(p); }
  jet::Status SyncDirectory(const fs::path& d) override {
    if (f_->dead || f_->fail_sync_dir) return jet::Status::IoError("directory sync failed");
    return base_->SyncDirectory(d);
  }
  bool LockFileHeld(const fs::path& db) override { return base_->LockFileHeld(db); }

 private:
  jet::Env* base_;
  Faults* f_;
};

class FaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    src_ = fs::path(UTD_SHARED_DIR) / "corpus" / "V2003_test2V2003.mdb";
    if (!fs::exists(src_)) GTEST_SKIP() << "corpus absent: " << src_;
    dir_ = fs::temp_directory_path() / ("utd-fault-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    dst_ = dir_ / "out.mdb";
    original_ = ReadAll(src_);
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  std::vector<std::string> Entries() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    return out;
  }
  fs::path src_, dir_, dst_;
  std::string original_;
};

TEST_F(FaultTest, EveryStageFailsCleanly) {
  Faults probe;
  FaultEnv probe_env(&probe);
  ASSERT_TRUE(jet::CompactDatabase(&probe_env, src_, dst_).ok());
  const int writes = probe.writes;
  ASSERT_GT(writes, 2);
  fs::remove(dst_);

  std::vector<std::pair<std::string, Faults>> cases;
  for (int w : {0, writes / 2, writes - 1}) {
    Faults io;
    io.fail_write = w;
    cases.push_back({"write error at " + std::to_string(w), io});
    Faults full = io;
    full.no_space = true;
    cases.push_back({"disk full at " + std::to_string(w), full});
  }
  Faults sync;
  sync.fail_sync = true;
  cases.push_back({"file sync", sync});
  Faults rename;
  rename.fail_rename = true;
  cases.push_back({"rename", rename});
  Faults dirsync;
  dirsync.fail_sync_dir = true;
  cases.push_back({"directory sync", dirsync});

  for (auto& [what, faults] : cases) {
    SCOPED_TRACE(what);
    FaultEnv env(&faults);
    jet::Status s = jet::CompactDatabase(&env, src_, dst_);
    EXPECT_FALSE(s.ok());
    if (faults.no_space) {
      EXPECT_EQ(s.code(), jet::Status::Code::kNoSpace) << s.ToString();
    }
    EXPECT_TRUE(Entries().empty()) << "left behind: " << (Entries().empty() ? "" : Entries()[0]);
    EXPECT_TRUE(ReadAll(src_) == original_);
  }
}

TEST_F(FaultTest, CrashMidWriteLeavesNothingAtDestination) {
  Faults probe;
  FaultEnv probe_env(&probe);
  ASSERT_TRUE(jet::CompactDatabase(&probe_env, src_, dst_).ok());
  fs::remove(dst_);
  for (int w : {0, probe.writes / 2, probe.writes - 1}) {
    SCOPED_TRACE("crash at write " + std::to_string(w));
    Faults crash;
    crash.fail_write = w;
    crash.crash = true;
    FaultEnv env(&crash);
    EXPECT_FALSE(jet::CompactDatabase(&env, src_, dst_).ok());
    EXPECT_FALSE(fs::exists(dst_));
    EXPECT_TRUE(ReadAll(src_) == original_);
  }
  // The temporary files of the "dead" runs do not block the next one.
  ASSERT_TRUE(jet::CompactDatabase(jet::DefaultEnv(), src_, dst_).ok());
  jet::CheckReport report;
  ASSERT_TRUE(jet::CheckDatabase(jet::DefaultEnv(), dst_, {}, &report).ok());
  EXPECT_TRUE(report.sound());
}

// Bit flips, truncation and swapped pages from a fixed seed: a clean failure
// or a verified copy (which the checker finds sound), never a crash or hang.
TEST_F(FaultTest, MutatedSourcesFailCleanlyOrCompactVerified) {
  std::mt19937 rng(20240611);
  const size_t page = 4096;
  const size_t pages = original_.size() / page;
  int succeeded = 0, failed = 0;
  for (int round = 0; round < 60; ++round) {
    std::string bytes = original_;
    std::string what;
    switch (round % 3) {
      case 0: {
        int flips = 1 + static_cast<int>(rng() % 8);
        for (int i = 0; i < flips; ++i) {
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
    const fs::path mutated = dir_ / "mutated.mdb";
    { std::ofstream(mutated, std::ios::binary) << bytes; }
    jet::Status s = jet::CompactDatabase(jet::DefaultEnv(), mutated, dst_);
    EXPECT_TRUE(ReadAll(mutated) == bytes);
    if (s.ok()) {
      ++succeeded;
      jet::CheckReport report;
      ASSERT_TRUE(jet::CheckDatabase(jet::DefaultEnv(), dst_, {}, &report).ok());
      EXPECT_TRUE(report.sound());
      fs::remove(dst_);
    } else {
      ++failed;
      EXPECT_NE(s.code(), jet::Status::Code::kOk);
      EXPECT_FALSE(fs::exists(dst_));
    }
    fs::remove(mutated);
    EXPECT_TRUE(Entries().empty());
  }
  EXPECT_GT(failed, 0);
  RecordProperty("compacted", succeeded);
}

}  // namespace
