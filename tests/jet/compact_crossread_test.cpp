// Independent readers (mdbtools' mdb-export, the mdb-reader package) read the
// same rows, as multisets, from every compacted corpus file and its source,
// system tables included.
#include <gtest/gtest.h>

#include <random>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "jet/compact/compact.h"

#ifndef _WIN32
namespace {

namespace fs = std::filesystem;

bool Shell(const std::string& cmd, std::string* out) {
  out->clear();
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return false;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
  return pclose(p) == 0;
}

std::vector<std::string> SortedLines(const std::string& s) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < s.size()) {
    size_t end = s.find('\n', start);
    if (end == std::string::npos) end = s.size();
    lines.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

TEST(CompactCrossRead, OtherReadersSeeTheSameRows) {
  std::string probe;
  if (!Shell("mdb-export --version >/dev/null 2>&1 && echo yes", &probe))
    GTEST_SKIP() << "mdbtools absent";
  const fs::path corpus = fs::path(UTD_SHARED_DIR) / "corpus";
  if (!fs::exists(corpus)) GTEST_SKIP() << "corpus absent: " << corpus;
  const fs::path dumper = fs::path(__FILE__).parent_path().parent_path() / "crosscheck" / "mdb_reader_dump.mjs";
  const bool have_node = fs::exists(dumper.parent_path() / "node_modules" / "mdb-reader") &&
                         Shell("node --version >/dev/null 2>&1", &probe);
  const fs::path dir = fs::temp_directory_path() / ("utd-compact-crossread-" + std::to_string(std::random_device()()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  int tables = 0;
  for (const auto& e : fs::directory_iterator(corpus)) {
    if (e.path().extension() != ".mdb") continue;
    const fs::path src = e.path();
    const fs::path dst = dir / src.filename();
    if (!jet::CompactDatabase(jet::DefaultEnv(), src, dst).ok()) continue;
    std::string list;
    ASSERT_TRUE(Shell("mdb-tables -1 -S " + Quote(src.string()), &list));
    for (const std::string& table : SortedLines(list)) {
      if (table.empty()) continue;
      SCOPED_TRACE(src.filename().string() + " " + table);
      std::string a, b;
      bool ra = Shell("mdb-export " + Quote(src.string()) + " " + Quote(table) + " 2>/dev/null", &a);
      bool rb = Shell("mdb-export " + Quote(dst.string()) + " " + Quote(table) + " 2>/dev/null", &b);
      EXPECT_EQ(ra, rb);
      EXPECT_TRUE(SortedLines(a) == SortedLines(b)) << "mdb-export differs";
      if (have_node) {
        ra = Shell("node " + Quote(dumper.string()) + " " + Quote(src.string()) + " " + Quote(table) +
                     " 2>/dev/null",
                 &a);
        rb = Shell("node " + Quote(dumper.string()) + " " + Quote(dst.string()) + " " + Quote(table) +
                     " 2>/dev/null",
                 &b);
        EXPECT_EQ(ra, rb);
        EXPECT_TRUE(SortedLines(a) == SortedLines(b)) << "mdb-reader differs";
      }
      ++tables;
    }
    fs::remove(dst);
  }
  fs::remove_all(dir);
  EXPECT_GT(tables, 0);
}

}  // namespace
#endif
