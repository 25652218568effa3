// Damaged databases: truncated files and random bytes written over pages
// must give a clear error or a result, never a crash, a hang or unbounded
// memory (run under the sanitizers too).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "jet/read/database.h"
#include "jet/read/table_reader.h"
#include "jet/read/value.h"

namespace jet {
namespace {

namespace fs = std::filesystem;

class MemoryFile final : public ReadableFile {
 public:
  explicit MemoryFile(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  Status ReadAt(uint64_t offset, void* out, size_t n) override {
    if (offset > bytes_.size() || n > bytes_.size() - offset) return Status::IoError("short read");
    std::memcpy(out, bytes_.data() + offset, n);
    return Status::Ok();
  }
  uint64_t Size() const override { return bytes_.size(); }

 private:
  std::vector<uint8_t> bytes_;
};

// Opens and reads everything, every row of every table into `rows` (sorted,
// one line per row); returns the first error (or ok).
Status ReadAll(std::vector<uint8_t> bytes, std::vector<std::string>* rows) {
  rows->clear();
  std::unique_ptr<Database> db;
  JET_RETURN_IF_ERROR(Database::Open(std::make_unique<MemoryFile>(std::move(bytes)), &db));
  for (const CatalogEntry* e : db->catalog().Tables(true)) {
    TableDef t;
    JET_RETURN_IF_ERROR(db->ReadTable(*e, &t));
    TableReader reader(db->pager(), &t, ForeignPage::kSkip);
    ValueDecoder dec(db->pager(), db->header().code_page);
    Value v;
    Field f;
    for (;;) {
      bool has = false;
      JET_RETURN_IF_ERROR(reader.Next(&has));
      if (!has) break;
      std::string line = e->name;
      for (const auto& c : t.columns) {
        line += '\x1f';
        JET_RETURN_IF_ERROR(reader.row().GetField(c, &f));
        Status s = dec.Decode(c, f, &v);
        if (s.code() == Status::Code::kUnsupported) continue;
        JET_RETURN_IF_ERROR(s);
        JET_RETURN_IF_ERROR(AppendJsonValue(v, &line));
      }
      rows->push_back(std::move(line));
    }
  }
  std::sort(rows->begin(), rows->end());
  return Status::Ok();
}

// What reading a damaged file may end in: the bytes named as wrong, never an
// I/O error (the bytes were all delivered) or a fault of ours.
bool IsDamageKind(Status::Code code) {
  return code == Status::Code::kCorrupt || code == Status::Code::kNotJet ||
         code == Status::Code::kUnsupported;
}

std::vector<uint8_t> Load(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST(ReaderRobustnessTest, TruncatedAndOverwrittenPages) {
  const fs::path corpus = fs::path(UTD_SHARED_DIR) / "corpus";
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  const char* seed = std::getenv("JET_ROBUSTNESS_SEED");
  std::mt19937 rng(seed ? static_cast<unsigned>(std::atoi(seed)) : 20240611u);
  for (const char* name :
       {"V1997_test2V1997.mdb", "V2000_overflowTestV2000.mdb", "V2003_testPromotionV2003.mdb",
        "encrypted_db-enc.mdb", "V2000_queryTestV2000.mdb"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> original = Load(corpus / name);
    ASSERT_FALSE(original.empty());
    std::vector<std::string> original_rows, rows;
    ASSERT_TRUE(ReadAll(original, &original_rows).ok());
    ASSERT_FALSE(original_rows.empty());
    const uint32_t page_size = original[0x14] == 0 ? 2048 : 4096;
    const uint32_t pages = static_cast<uint32_t>(original.size() / page_size);
    // Truncations at page boundaries and inside pages.
    for (size_t cut : {size_t{0}, size_t{16}, size_t{600}, size_t{page_size},
                       size_t{2 * page_size + 7}, original.size() / 2, original.size() - 1}) {
      SCOPED_TRACE("truncated to " + std::to_string(cut));
      std::vector<uint8_t> b(original.begin(), original.begin() + static_cast<long>(cut));
      // A page gone is an error, unless nothing read needed it: then every row is there.
      const Status s = ReadAll(std::move(b), &rows);
      if (s.ok()) {
        EXPECT_TRUE(rows == original_rows)
            << rows.size() << " rows read, " << original_rows.size() << " stored";
      } else {
        EXPECT_TRUE(IsDamageKind(s.code())) << s.ToString();
      }
    }
    // Random damage confined to the first bytes of a page, where the
    // headers, slots and definitions are, and anywhere.
    // JET_ROBUSTNESS_ROUNDS raises the count for a longer hunt.
    const char* env = std::getenv("JET_ROBUSTNESS_ROUNDS");
    const int rounds = env ? std::atoi(env) : 150;
    for (int round = 0; round < rounds; ++round) {
      std::vector<uint8_t> b = original;
      int hits = 1 + static_cast<int>(rng() % 8);
      for (int h = 0; h < hits; ++h) {
        uint32_t page = 1 + rng() % (pages - 1);
        uint32_t off = round % 2 ? rng() % 128 : rng() % page_size;
        uint8_t value = static_cast<uint8_t>(rng() % 3 == 0 ? 0xff : rng());
        b[static_cast<size_t>(page) * page_size + off] = value;
      }
      const Status s = ReadAll(std::move(b), &rows);
      EXPECT_TRUE(s.ok() || IsDamageKind(s.code())) << "round " << round << ": " << s.ToString();
    }
  }
}

}  // namespace
}  // namespace jet
