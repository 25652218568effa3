// Compaction of the real databases: every one either compacts into a sound,
// no larger, byte-for-byte reproducible copy, or is refused leaving nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "jet/check/check.h"
#include "jet/compact/compact.h"
#include "jet/compact/copy_failure.h"
#include "jet/compact/salvage.h"
#include "jet/compact/verify_compacted.h"
#include "jet/format/index_page.h"
#include "jet/read/catalog.h"
#include "jet/read/pager.h"
#include "jet/read/table_def_reader.h"
#include "tests/jet/bad_copies.h"
#include "tests/jet/fault_env.h"
#include "tests/test_files.h"

namespace {

namespace fs = std::filesystem;

fs::path CorpusDir() { return fs::path(UTD_SHARED_DIR) / "corpus"; }

using test_files::ReadAll;
using test_files::ScratchDir;
using test_files::WriteAll;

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
    ScratchDir dir("compact");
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

struct OpenedCatalog {
  std::unique_ptr<jet::ReadableFile> file;
  std::unique_ptr<jet::Pager> pager;
  jet::Catalog catalog;
};

void OpenCatalog(const fs::path& path, OpenedCatalog* out) {
  ASSERT_TRUE(jet::DefaultEnv()->OpenForRead(path, &out->file).ok());
  ASSERT_TRUE(jet::Pager::Open(out->file.get(), &out->pager).ok());
  ASSERT_TRUE(jet::Catalog::Read(out->pager.get(), &out->catalog).ok());
}

// A table whose definition cannot be read is left out of a salvage; the
// relationship another table keeps with it cannot name a table the copy
// lacks, so that table's index stays as a plain one.
TEST(SalvageCorpus, KeepsAsPlainIndexesTheRelationshipsOfATableLeftOut) {
  const fs::path src = CorpusDir() / "northwind_jet4.mdb";
  if (!fs::exists(src)) GTEST_SKIP() << "corpus absent: " << CorpusDir();
  ScratchDir dir("salvage-relationship");
  const fs::path damaged = dir.path() / "damaged.mdb";
  const fs::path copy = dir.path() / "copy.mdb";
  {
    std::string bytes = ReadAll(src);
    OpenedCatalog source;
    ASSERT_NO_FATAL_FAILURE(OpenCatalog(src, &source));
    const jet::CatalogEntry* entry = source.catalog.FindTable("Categories");
    ASSERT_NE(entry, nullptr);
    jet::TableDef def;
    ASSERT_TRUE(jet::ReadTableDef(source.pager.get(), entry->table_page(), &def).ok());
    // The first index's first column made one the table does not have.
    const size_t at = static_cast<size_t>(entry->table_page()) * source.pager->page_size() +
                      def.layout.physical_offset + source.pager->format().physical_index_columns;
    bytes[at] = '\x77';
    bytes[at + 1] = '\x77';
    WriteAll(damaged, bytes);
  }
  jet::SalvageReport report;
  jet::Status s = jet::SalvageDatabase(jet::DefaultEnv(), damaged, copy, &report);
  ASSERT_TRUE(s.ok()) << s.ToString();
  EXPECT_FALSE(report.lossless());
  EXPECT_GT(report.rows_lost, 0u);
  EXPECT_TRUE(Sound(copy));
  const auto cut = std::find_if(report.rebuilt.begin(), report.rebuilt.end(), [](auto& line) {
    return line.find("Products.CategoriesProducts kept without its relationship") !=
           std::string::npos;
  });
  EXPECT_NE(cut, report.rebuilt.end());

  OpenedCatalog copied;
  ASSERT_NO_FATAL_FAILURE(OpenCatalog(copy, &copied));
  EXPECT_EQ(copied.catalog.FindTable("Categories"), nullptr);
  const jet::CatalogEntry* products = copied.catalog.FindTable("Products");
  ASSERT_NE(products, nullptr);
  jet::TableDef def;
  ASSERT_TRUE(jet::ReadTableDef(copied.pager.get(), products->table_page(), &def).ok());
  bool found = false;
  for (const jet::LogicalIndex& li : def.logical_indexes) {
    if (li.name != "CategoriesProducts") continue;
    found = true;
    EXPECT_FALSE(li.foreign());
    EXPECT_EQ(li.rel_table_page, 0u);
  }
  EXPECT_TRUE(found);
}

// Progress of the check and of the compaction: counts rising, one total,
// the last call at the total.
TEST(Progress, RisesToTheTotal) {
  ScratchDir fixtures("progress");
  const fs::path src = fixtures.path() / "src.mdb";
  ASSERT_TRUE(bad_copies::BuildSource(jet::JetVersion::kJet4, src).ok());
  struct Call {
    uint64_t done, total;
  };
  std::vector<Call> calls;
  const jet::ProgressFn record = [&](uint64_t done, uint64_t total) {
    calls.push_back({done, total});
  };
  const std::function<jet::Status()> runs[] = {
      [&] {
        jet::CheckOptions options;
        options.progress = record;
        jet::CheckReport report;
        return jet::CheckDatabase(jet::DefaultEnv(), src, options, &report);
      },
      [&] {
        ScratchDir dir("compact");
        return jet::CompactDatabase(jet::DefaultEnv(), src, dir.path() / "out.mdb", nullptr,
                                    record);
      },
  };
  for (const auto& run : runs) {
    calls.clear();
    jet::Status s = run();
    ASSERT_TRUE(s.ok()) << s.ToString();
    ASSERT_GE(calls.size(), 3u) << "a few steps, not only the end";
    for (size_t i = 1; i < calls.size(); ++i) {
      EXPECT_GT(calls[i].done, calls[i - 1].done);
      EXPECT_EQ(calls[i].total, calls[0].total);
    }
    EXPECT_EQ(calls.back().done, calls.back().total);
  }
}

// A copy that lost or changed something is refused with kMismatch, whether
// the damage reaches the copy through the file interface during the
// compaction or is handed to the verification of a finished copy; nothing is
// left at the destination and the source stays byte-identical. Most of these
// copies are sound to the checker: the row and entry comparison alone must
// catch them.
class BadCopy : public ::testing::TestWithParam<jet::JetVersion> {
 protected:
  static void SetUpTestSuite() {
    for (jet::JetVersion v : {jet::JetVersion::kJet4, jet::JetVersion::kJet3})
      fixtures_[static_cast<int>(v)] = bad_copies::MakeFixture(v);
  }
  static void TearDownTestSuite() {
    for (auto& f : fixtures_) f.reset();
  }
  static std::unique_ptr<bad_copies::Fixture> fixtures_[2];
};
std::unique_ptr<bad_copies::Fixture> BadCopy::fixtures_[2];

jet::Status VerifyCompactedFiles(const fs::path& source, const fs::path& copy) {
  std::unique_ptr<jet::ReadableFile> a, b;
  std::unique_ptr<jet::Pager> pa, pb;
  JET_RETURN_IF_ERROR(jet::DefaultEnv()->OpenForRead(source, &a));
  JET_RETURN_IF_ERROR(jet::DefaultEnv()->OpenForRead(copy, &b));
  JET_RETURN_IF_ERROR(jet::Pager::Open(a.get(), &pa));
  JET_RETURN_IF_ERROR(jet::Pager::Open(b.get(), &pb));
  // The source's content and the copy's, each digested, then compared.
  jet::ContentDigest source_content, copy_content;
  JET_RETURN_IF_ERROR(jet::DigestContent(pa.get(), nullptr, &source_content));
  jet::Status s = jet::DigestContent(pb.get(), nullptr, &copy_content);
  if (!s.ok()) return jet::CopyFailure("content", s);
  return jet::CompareContent(pa.get(), pb.get(), source_content, copy_content);
}

TEST_P(BadCopy, VerificationRefusesEveryOne) {
  const bad_copies::Fixture* f = fixtures_[static_cast<int>(GetParam())].get();
  ASSERT_NE(f, nullptr);
  ScratchDir dir("compact");
  const fs::path dst = dir.path() / "out.mdb";
  const std::string good = ReadAll(f->good);
  // The controls: the good copy verifies, and the file interface alters
  // nothing when it has nothing to alter.
  {
    jet::Status s = VerifyCompactedFiles(f->source, f->good);
    ASSERT_TRUE(s.ok()) << s.ToString();
    fault_env::Faults none;
    fault_env::FaultEnv env(&none);
    s = jet::CompactDatabase(&env, f->source, dst);
    ASSERT_TRUE(s.ok()) << s.ToString();
    ASSERT_TRUE(ReadAll(dst) == good) << "compaction is not reproducible";
    fs::remove(dst);
  }
  for (const bad_copies::Case& c : bad_copies::kCases) {
    SCOPED_TRACE(c.name);
    bad_copies::Patch patch;
    jet::Status s = bad_copies::MakePatch(c.damage, f->good, &patch);
    ASSERT_TRUE(s.ok()) << s.ToString();
    ASSERT_FALSE(patch.empty());

    // The finished copy with the damage.
    const fs::path bad = dir.path() / "bad.mdb";
    WriteAll(bad, bad_copies::Patched(good, patch));
    EXPECT_EQ(Sound(bad), c.checker_finds_sound);
    s = VerifyCompactedFiles(f->source, bad);
    EXPECT_EQ(s.code(), jet::Status::Code::kMismatch) << s.ToString();
    fs::remove(bad);

    // The same damage made by a file interface that silently alters writes.
    fault_env::Faults faults;
    faults.alter = patch;
    fault_env::FaultEnv env(&faults);
    s = jet::CompactDatabase(&env, f->source, dst);
    EXPECT_EQ(s.code(), jet::Status::Code::kMismatch) << s.ToString();
    EXPECT_GE(faults.altered_writes, 1);
    if (c.damage == bad_copies::Damage::kLongValueByteFlipped) {
      EXPECT_EQ(faults.altered_writes, 1);
    }
    EXPECT_TRUE(dir.Entries().empty()) << "left behind: " << dir.Entries().front();
    EXPECT_TRUE(ReadAll(f->source) == f->source_bytes) << "source changed";
    fs::remove(dst);  // a copy wrongly accepted does not stop the next case
  }
}

INSTANTIATE_TEST_SUITE_P(BothFormats, BadCopy,
                         ::testing::Values(jet::JetVersion::kJet4, jet::JetVersion::kJet3),
                         [](const auto& info) { return bad_copies::VersionName(info.param); });

}  // namespace
