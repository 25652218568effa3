// Damages copies of real databases the way storage damages them and runs
// each through the compaction and the salvage in-process, judging what
// comes out:
//   - a refusal must say the source is damaged, not Jet, or unsupported,
//     and leave nothing behind;
//   - a compacted copy holds the undamaged original's rows, but for rows
//     whose changed bytes no structure covers;
//   - a salvaged copy checks sound, holds no row the original does not
//     explain (same allowance), and presents no system table as a user's.
// Each mutant comes from its own seed (the first seed plus its number), so
// a fault printed with its seed is replayed with --seed S --count 1.
//
// Usage: mutation_campaign [--seed S] [--count N] [--dir CORPUS_DIR] [--keep FILE]
// Exit 0 when no mutant faults, 1 when one does, 2 on a usage error.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "damage.h"
#include "jet/base/env.h"
#include "jet/check/check.h"
#include "jet/compact/compact.h"
#include "jet/compact/salvage.h"
#include "jet/format/data_page.h"
#include "jet/read/database.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kSector = 512;
constexpr char kDefinitionPage = 0x02;  // a page's type byte
constexpr uint64_t kEveryRow = uint64_t{1} << 40;

struct Source {
  fs::path path;
  std::string bytes;
  size_t page_size = 0;
  std::vector<uint64_t> rows_on_page;  // live rows per page (data pages)
  std::vector<std::string> rows;       // every table's, system tables' too
  std::vector<std::string> explaining;  // every table's rows, long values and names left out
};

struct Mutant {
  std::string kind;
  std::string bytes;
  // Rows whose bytes changed but may still decode: the copy may differ from
  // the original in up to this many rows without a structure telling.
  uint64_t unseen_rows = 0;
};

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void WriteAll(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// Rows without their table's name: a table a salvage recovers from its
// definition may be named otherwise, its rows still the original's.
std::vector<std::string> Contents(const std::vector<std::string>& rows) {
  std::vector<std::string> out;
  for (const std::string& row : rows) out.push_back(row.substr(row.find('|') + 1));
  std::sort(out.begin(), out.end());
  return out;
}

bool LoadSource(const fs::path& path, Source* out) {
  out->path = path;
  out->bytes = ReadAll(path);
  std::unique_ptr<jet::Database> db;
  if (!jet::Database::Open(jet::DefaultEnv(), path, &db).ok()) return false;
  const jet::Format& f = db->format();
  out->page_size = f.page_size;
  out->rows_on_page.assign(db->pager()->page_count(), 0);
  for (uint32_t p = 1; p < db->pager()->page_count(); ++p) {
    jet::PageRef ref;
    jet::DataPage dp;
    if (db->pager()->Get(p, &ref).ok() && jet::DataPage::Decode(f, *ref, &dp).ok())
      out->rows_on_page[p] = dp.LiveRows();
  }
  db.reset();
  std::vector<std::string> all;
  if (!jet::testing::RowsOf(path, true, &out->rows, true).ok() ||
      !jet::testing::RowsOf(path, false, &all, true).ok())
    return false;
  out->explaining = Contents(all);
  return true;
}

// One mutation of `s`, chosen and placed by `rng`.
Mutant Mutate(const Source& s, std::mt19937_64& rng) {
  Mutant m{"", s.bytes, 0};
  const size_t ps = s.page_size;
  const size_t pages = s.bytes.size() / ps;
  auto page = [&] { return 1 + rng() % (pages - 1); };
  auto rows = [&](size_t p) { return p < s.rows_on_page.size() ? s.rows_on_page[p] : 0; };
  switch (rng() % 8) {
    case 0: {
      const size_t flips = 1 + rng() % 8;
      for (size_t i = 0; i < flips; ++i) {
        const size_t at = ps + rng() % (m.bytes.size() - ps);
        m.bytes[at] = static_cast<char>(m.bytes[at] ^ (1 << (rng() % 8)));
        m.unseen_rows += rows(at / ps) > 0 ? 1 : 0;
        // A definition read otherwise (a column's flags, a type) may read
        // every row otherwise with nothing to tell: rows are not compared.
        if (s.bytes[at - at % ps] == kDefinitionPage) m.unseen_rows = kEveryRow;
      }
      m.kind = std::to_string(flips) + " bits flipped";
      break;
    }
    case 1: {
      const size_t p = page();
      std::fill_n(m.bytes.begin() + static_cast<std::ptrdiff_t>(p * ps), ps, '\0');
      m.kind = "page " + std::to_string(p) + " zeroed";
      break;
    }
    case 2: {
      const size_t p = page(), sector = rng() % (ps / kSector);
      std::fill_n(m.bytes.begin() + static_cast<std::ptrdiff_t>(p * ps + sector * kSector),
                  kSector, '\0');
      m.unseen_rows = rows(p);
      m.kind = "sector " + std::to_string(sector) + " of page " + std::to_string(p) + " zeroed";
      break;
    }
    case 3: {
      const size_t a = page(), b = page();
      std::swap_ranges(m.bytes.begin() + static_cast<std::ptrdiff_t>(a * ps),
                       m.bytes.begin() + static_cast<std::ptrdiff_t>((a + 1) * ps),
                       m.bytes.begin() + static_cast<std::ptrdiff_t>(b * ps));
      m.kind = "pages " + std::to_string(a) + " and " + std::to_string(b) + " exchanged";
      break;
    }
    case 4: {
      const size_t from = page(), to = page();
      std::copy_n(s.bytes.begin() + static_cast<std::ptrdiff_t>(from * ps), ps,
                  m.bytes.begin() + static_cast<std::ptrdiff_t>(to * ps));
      m.kind = "page " + std::to_string(from) + " written over page " + std::to_string(to);
      break;
    }
    case 5: {
      const size_t keep = 3 + rng() % (pages > 3 ? pages - 3 : 1);
      m.bytes.resize(keep * ps);
      m.kind = "cut short to " + std::to_string(keep) + " pages";
      break;
    }
    case 6: {
      const size_t n = std::min<size_t>(1 + rng() % 4, pages - 3);
      std::fill(m.bytes.end() - static_cast<std::ptrdiff_t>(n * ps), m.bytes.end(), '\0');
      m.kind = "last " + std::to_string(n) + " pages zeroed";
      break;
    }
    default: {
      const size_t n = 1 + rng() % 4;
      for (size_t i = 0; i < n; ++i) m.bytes[rng() % 0x100] = static_cast<char>(rng());
      m.kind = std::to_string(n) + " header bytes changed";
      break;
    }
  }
  return m;
}

bool Refusal(const jet::Status& s) {
  using Code = jet::Status::Code;
  // A changed header byte may set the password flag: asking for one is no fault.
  return s.code() == Code::kCorrupt || s.code() == Code::kUnsupported ||
         s.code() == Code::kNotJet || s.code() == Code::kPasswordProtected;
}


bool CopySound(const fs::path& copy) {
  jet::CheckReport check;
  return jet::CheckDatabase(jet::DefaultEnv(), copy, {}, &check).ok() && check.sound();
}

// What is wrong with a command that refused (`done` failed) or wrote a copy
// that does not check sound: a refusal must say the source is damaged, not
// Jet, or unsupported, and leave nothing behind.
std::string Outcome(const std::string& command, const std::string& written, const jet::Status& done,
                    const fs::path& copy) {
  if (done.ok()) return written + " copy not sound";
  if (!Refusal(done)) return command + ": " + done.ToString();
  return fs::exists(copy) ? command + " refused and left a copy" : "";
}

// Why the compaction's outcome is wrong, or "".
std::string JudgeCompaction(const Source& s, const Mutant& m, const fs::path& mutated,
                            const fs::path& copy) {
  jet::CompactStats stats;
  const jet::Status done = jet::CompactDatabase(jet::DefaultEnv(), mutated, copy, &stats);
  if (!done.ok() || !CopySound(copy)) return Outcome("compact", "compacted", done, copy);
  std::vector<std::string> rows;
  if (!jet::testing::RowsOf(copy, true, &rows, true).ok()) return "compacted copy unreadable";
  const size_t apart = jet::testing::RowsApart(rows, s.rows);
  if (apart > 2 * m.unseen_rows)
    return "compact " +
           (stats.rebuilt.empty() ? std::string("repaired nothing")
                                  : "repaired (" + stats.rebuilt.front() + ")") +
           " and wrote " + std::to_string(apart) + " rows other than the original's";
  return "";
}

// Why the salvage's outcome is wrong, or "".
std::string JudgeSalvage(const Source& s, const Mutant& m, const fs::path& mutated,
                         const fs::path& copy) {
  jet::SalvageReport report;
  const jet::Status done = jet::SalvageDatabase(jet::DefaultEnv(), mutated, copy, &report);
  if (!done.ok() || !CopySound(copy)) return Outcome("salvage", "salvaged", done, copy);
  std::vector<std::string> kept, unexplained;
  if (!jet::testing::RowsOf(copy, false, &kept).ok()) return "salvaged copy unreadable";
  const std::vector<std::string> kept_contents = Contents(kept);
  std::set_difference(kept_contents.begin(), kept_contents.end(), s.explaining.begin(),
                      s.explaining.end(), std::back_inserter(unexplained));
  if (unexplained.size() > m.unseen_rows)
    return "salvage kept " + std::to_string(unexplained.size()) +
           " rows the original does not explain, first " + unexplained.front();
  std::unique_ptr<jet::Database> db;
  if (!jet::Database::Open(jet::DefaultEnv(), copy, &db).ok()) return "salvaged copy unopenable";
  // A system table recovered under a name spelled from its key alone.
  // (A flipped bit in a catalog row's flags is a byte no structure covers.)
  for (const jet::CatalogEntry* e : db->catalog().Tables(false)) {
    std::string prefix = e->name.substr(0, 4);
    std::transform(prefix.begin(), prefix.end(), prefix.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (prefix == "msys" && e->name.substr(0, 4) != "MSys")
      return "salvage presents system table " + e->name + " as a user table";
  }
  return "";
}

struct Options {
  uint64_t seed = 1;
  uint64_t count = 1000;
  fs::path dir;
  fs::path keep;  // where a faulting mutant is kept (empty: nowhere)
};

bool ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--seed") o->seed = std::strtoull(value.c_str(), nullptr, 10);
    else if (flag == "--count") o->count = std::strtoull(value.c_str(), nullptr, 10);
    else if (flag == "--dir") o->dir = value;
    else if (flag == "--keep") o->keep = value;
    else return false;
  }
  return argc % 2 == 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
#ifdef UTD_SHARED_DIR
  options.dir = fs::path(UTD_SHARED_DIR) / "corpus";
#endif
  if (!ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr, "usage: mutation_campaign [--seed S] [--count N] [--dir CORPUS_DIR] [--keep FILE]\n");
    return 2;
  }
  std::vector<Source> sources;
  if (fs::is_directory(options.dir))
    for (const auto& entry : fs::directory_iterator(options.dir)) {
      Source s;
      if (entry.path().extension() == ".mdb" && LoadSource(entry.path(), &s) &&
          s.bytes.size() / s.page_size > 4)
        sources.push_back(std::move(s));
    }
  std::sort(sources.begin(), sources.end(),
            [](const Source& a, const Source& b) { return a.path < b.path; });
  if (sources.empty()) {
    std::printf("mutation campaign skipped: no databases at %s\n", options.dir.string().c_str());
    return 0;
  }
  const fs::path work = fs::temp_directory_path() /
                        ("mutation-campaign-" + std::to_string(std::random_device{}()));
  fs::create_directories(work);
  const auto start = std::chrono::steady_clock::now();
  uint64_t faults = 0;
  std::map<std::string, uint64_t> outcomes;
  for (uint64_t i = 0; i < options.count; ++i) {
    const uint64_t seed = options.seed + i;
    std::mt19937_64 rng(seed);
    const Source& s = sources[rng() % sources.size()];
    const Mutant m = Mutate(s, rng);
    const fs::path mutated = work / "mutated.mdb", copy = work / "copy.mdb";
    WriteAll(mutated, m.bytes);
    for (const auto& judge : {JudgeCompaction, JudgeSalvage}) {
      fs::remove(copy);
      const std::string fault = judge(s, m, mutated, copy);
      if (fault.empty()) continue;
      ++faults;
      std::printf("FAULT seed=%llu %s, %s: %s\n", static_cast<unsigned long long>(seed),
                  s.path.filename().string().c_str(), m.kind.c_str(), fault.c_str());
      if (!options.keep.empty()) WriteAll(options.keep, m.bytes);
    }
    if (ReadAll(mutated) != m.bytes) {
      ++faults;
      std::printf("FAULT seed=%llu: the source was written\n", static_cast<unsigned long long>(seed));
    }
  }
  fs::remove_all(work);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%llu mutants of %zu databases from seed %llu: %llu faults, %.1f s\n",
              static_cast<unsigned long long>(options.count), sources.size(),
              static_cast<unsigned long long>(options.seed),
              static_cast<unsigned long long>(faults), seconds);
  return faults == 0 ? 0 : 1;
}
