// The header page: the corpus's as the pager reads them, and what is refused
// as no Jet 3 or Jet 4 header. A damaged header page: the format is known
// from the other pages, a password field holding neither zeros nor text is
// damage, and each command treats a damaged header as it says: the check
// reports it, a compaction refuses it with nothing written, a salvage
// rebuilds it and copies every row. A real password, and a file of no Jet
// pages, are refused as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "jet/base/coding.h"
#include "jet/builder/builder.h"
#include "jet/check/check.h"
#include "jet/compact/compact.h"
#include "jet/compact/salvage.h"
#include "jet/format/header.h"
#include "jet/format/page.h"
#include "jet/format/row.h"
#include "jet/read/database.h"
#include "jet/read/live_rows.h"
#include "jet/read/value.h"
#include "tests/jet/corpus.h"
#include "tests/jet/damage.h"
#include "tests/test_files.h"
#include "tools/jetdb/commands.h"

namespace {

namespace fs = std::filesystem;
using jet::Format;
using jet::JetVersion;
using jet::Status;
using test_files::ReadAll;
using test_files::ScratchDir;
using test_files::WriteAll;

const fs::path kRecipes = fs::path(__FILE__).parent_path().parent_path() / "recipes";
using jet::testing::Corpus;

const Format& FormatOf(const std::string& bytes) {
  return bytes.at(jet::kHeaderVersionOffset) == 0 ? jet::kJet3Format : jet::kJet4Format;
}

// Changes the masked area of the header page in `bytes`, unmasked while
// `edit` runs.
void EditMasked(std::string* bytes, const Format& f, const std::function<void(uint8_t*)>& edit) {
  std::vector<uint8_t> page(bytes->begin(), bytes->begin() + f.page_size);
  jet::Header::ApplyMask(f, page.data());
  edit(page.data());
  jet::Header::ApplyMask(f, page.data());
  std::copy(page.begin(), page.end(), bytes->begin());
}

// Sets the password field to `units` (Jet 4: UTF-16 units, masked with the
// creation date's days; Jet 3: bytes), padded with zeros.
void SetPassword(std::string* bytes, std::u16string units) {
  const Format& f = FormatOf(*bytes);
  EditMasked(bytes, f, [&](uint8_t* page) {
    uint8_t* field = page + jet::kHeaderPasswordOffset;
    std::memset(field, 0, f.password_size);
    for (size_t i = 0; i < units.size(); ++i) {
      if (f.IsJet4()) jet::PutU16(field + 2 * i, units[i]);
      else field[i] = static_cast<uint8_t>(units[i]);
    }
    if (!f.IsJet4()) return;
    uint8_t mask[4];
    jet::PutU32(mask, static_cast<uint32_t>(static_cast<int32_t>(
                          jet::GetF64(page + jet::kHeaderCreationDateOffset))));
    for (size_t i = 0; i < f.password_size; ++i) field[i] ^= mask[i % 4];
  });
}

// Encrypts every page but the header with `key`, as the platform's encoded
// databases are, and names the key in the header.
void Encrypt(std::string* bytes, uint32_t key) {
  const Format& f = FormatOf(*bytes);
  EditMasked(bytes, f,
             [&](uint8_t* page) { jet::PutU32(page + jet::kHeaderDatabaseKeyOffset, key); });
  for (size_t p = 1; p < bytes->size() / f.page_size; ++p)
    jet::CryptPage(key, static_cast<uint32_t>(p),
                   reinterpret_cast<uint8_t*>(bytes->data()) + p * f.page_size, f.page_size);
}

using jet::testing::HeaderDamages;

Status DecodeHeader(const std::string& bytes, jet::Header* h) {
  const size_t n = std::min(bytes.size(), jet::kHeaderEvidenceBytes);
  return jet::Header::Decode(reinterpret_cast<const uint8_t*>(bytes.data()), n, h);
}

// Every user table's rows as text, sorted; a salvage's error table left out.
std::vector<std::string> RowsOf(const fs::path& path) {
  std::unique_ptr<jet::Database> db;
  Status s = jet::Database::Open(jet::DefaultEnv(), path, &db);
  EXPECT_TRUE(s.ok()) << path << ": " << s.ToString();
  std::vector<std::string> rows;
  if (!s.ok()) return rows;
  jet::ValueDecoder decoder(db->pager(), db->header().code_page);
  for (const jet::CatalogEntry* entry : db->catalog().Tables(false)) {
    if (entry->name == jet::kSalvageErrorTable) continue;
    jet::TableDef def;
    EXPECT_TRUE(db->ReadTable(*entry, &def).ok());
    s = jet::ForEachLiveRow(db->pager(), def, jet::ForeignPage::kRefuse,
                            [&](jet::RowPointer, const uint8_t* data, size_t n) {
                              jet::RowView view;
                              JET_RETURN_IF_ERROR(view.Decode(db->format(), def, data, n));
                              std::string row = entry->name;
                              for (const jet::ColumnDef& c : def.columns) {
                                jet::Field field;
                                jet::Value value;
                                JET_RETURN_IF_ERROR(view.GetField(c, &field));
                                JET_RETURN_IF_ERROR(decoder.Decode(c, field, &value));
                                row += '|';
                                JET_RETURN_IF_ERROR(jet::AppendValueText(value, &row));
                              }
                              rows.push_back(std::move(row));
                              return Status::Ok();
                            });
    EXPECT_TRUE(s.ok()) << entry->name << ": " << s.ToString();
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

// The error table's codes.
std::vector<int64_t> ErrorCodes(const fs::path& path) {
  std::vector<int64_t> codes;
  std::unique_ptr<jet::Database> db;
  if (!jet::Database::Open(jet::DefaultEnv(), path, &db).ok()) return codes;
  const jet::CatalogEntry* entry = db->catalog().FindTable(jet::kSalvageErrorTable);
  if (!entry) return codes;
  jet::TableDef def;
  EXPECT_TRUE(db->ReadTable(*entry, &def).ok());
  const jet::ColumnDef* code = def.FindColumn("ErrorCode");
  EXPECT_NE(code, nullptr);
  EXPECT_TRUE(jet::ForEachLiveRow(db->pager(), def, jet::ForeignPage::kRefuse,
                                  [&](jet::RowPointer, const uint8_t* data, size_t n) {
                                    jet::RowView view;
                                    jet::Field field;
                                    JET_RETURN_IF_ERROR(view.Decode(db->format(), def, data, n));
                                    JET_RETURN_IF_ERROR(view.GetField(*code, &field));
                                    codes.push_back(static_cast<int32_t>(jet::GetU32(field.data)));
                                    return Status::Ok();
                                  })
                  .ok());
  return codes;
}

// What each command makes of a source: jetdb's exit codes, in process.
struct Outcome {
  int check = -1, compact = -1, salvage = -1;
};

class DamagedHeader : public ::testing::Test {
 protected:
  fs::path Build(JetVersion version) {
    const fs::path p = dir_ / (version == JetVersion::kJet4 ? "built4.mdb" : "built3.mdb");
    if (fs::exists(p)) return p;
    jet::Recipe recipe;
    Status s = jet::ParseRecipe(ReadAll(kRecipes / "small_tables.json"), version, &recipe);
    EXPECT_TRUE(s.ok()) << s.ToString();
    s = jet::BuildDatabase(jet::DefaultEnv(), p, version, recipe);
    EXPECT_TRUE(s.ok()) << s.ToString();
    return p;
  }
  fs::path Write(const std::string& name, const std::string& bytes) {
    WriteAll(dir_ / name, bytes);
    return dir_ / name;
  }
  // Runs the three commands on `src`, each into a destination of its own
  // under `name`; the source never changes and a refusal leaves nothing.
  Outcome Run(const fs::path& src, const std::string& name) {
    const std::string before = ReadAll(src);
    const fs::path out = dir_ / (name + "-out");
    fs::create_directories(out);
    Outcome o;
    o.check = jetdb::RunCheck({.db = src.string()}, jet::DefaultEnv());
    o.compact = jetdb::RunCompact({.src = src.string(), .dst = (out / "compacted.mdb").string()},
                                  jet::DefaultEnv());
    o.salvage = jetdb::RunSalvage({.src = src.string(), .dst = (out / "salvaged.mdb").string()},
                                  jet::DefaultEnv());
    EXPECT_EQ(ReadAll(src), before) << "source changed";
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(out)) left.push_back(e.path().filename().string());
    std::vector<std::string> want;
    if (o.compact == 0) want.push_back("compacted.mdb");
    if (o.salvage <= 1) want.push_back("salvaged.mdb");
    std::sort(left.begin(), left.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(left, want);
    return o;
  }
  fs::path Salvaged(const std::string& name) const {
    return dir_ / (name + "-out") / "salvaged.mdb";
  }

  // A damaged header: the check names it, the compaction refuses, the
  // salvage rebuilds it and holds every row of `original`, sound.
  void ExpectRebuilt(const fs::path& original, const fs::path& damaged, const std::string& name) {
    jet::Header intact, h;
    ASSERT_TRUE(DecodeHeader(ReadAll(original), &intact).ok());
    ASSERT_TRUE(DecodeHeader(ReadAll(damaged), &h).ok());
    EXPECT_TRUE(h.damaged());
    EXPECT_FALSE(h.has_password);
    EXPECT_EQ(h.format, intact.format);
    EXPECT_EQ(h.database_key, intact.database_key);
    EXPECT_EQ(h.code_page, intact.code_page);
    EXPECT_EQ(h.sort_order, intact.sort_order);

    jet::CheckReport report;
    ASSERT_TRUE(jet::CheckDatabase(jet::DefaultEnv(), damaged, {}, &report).ok());
    ASSERT_FALSE(report.findings.empty());
    EXPECT_EQ(report.findings.front().object, jet::kHeaderPageObject);
    EXPECT_EQ(report.findings.front().message, h.damage.front());
    EXPECT_EQ(report.damage, h.damage.size()) << report.findings.back().ToString();
    std::unique_ptr<jet::Database> db;
    EXPECT_EQ(jet::Database::Open(jet::DefaultEnv(), damaged, &db).code(), Status::Code::kCorrupt);

    const Outcome o = Run(damaged, name);
    EXPECT_EQ(o.check, 1);
    EXPECT_EQ(o.compact, 1);
    EXPECT_EQ(o.salvage, 1);
    const fs::path copy = Salvaged(name);
    ASSERT_TRUE(fs::exists(copy));
    ASSERT_TRUE(jet::CheckDatabase(jet::DefaultEnv(), copy, {}, &report).ok());
    EXPECT_TRUE(report.sound()) << report.findings.front().ToString();
    jet::Header rebuilt;
    ASSERT_TRUE(DecodeHeader(ReadAll(copy), &rebuilt).ok());
    EXPECT_FALSE(rebuilt.damaged()) << rebuilt.DamageText();
    EXPECT_EQ(rebuilt.format, intact.format);
    EXPECT_EQ(rebuilt.database_key, intact.database_key);
    EXPECT_EQ(rebuilt.code_page, intact.code_page);
    EXPECT_EQ(rebuilt.sort_order, intact.sort_order);
    EXPECT_EQ(RowsOf(copy), RowsOf(original));
    EXPECT_EQ(ErrorCodes(copy), std::vector<int64_t>{jet::SalvageLoss::kHeaderRebuilt});
  }

  ScratchDir dir_{"header"};
};

// Each damage of the header page alone, on built databases of both formats
// and on real ones (one encrypted with its header's key).
TEST_F(DamagedHeader, EachDamageIsReportedRefusedAndRebuilt) {
  std::vector<fs::path> sources = {Build(JetVersion::kJet4), Build(JetVersion::kJet3)};
  for (const char* name : {"V1997_testV1997.mdb", "V2003_testV2003.mdb", "encrypted_db-enc.mdb"})
    if (fs::exists(Corpus() / name)) sources.push_back(Corpus() / name);
  for (const fs::path& source : sources) {
    const std::string good = ReadAll(source);
    for (const jet::testing::HeaderDamage& d : HeaderDamages()) {
      SCOPED_TRACE(source.filename().string() + ": " + d.name);
      std::string bytes = good;
      d.apply(&bytes);
      const std::string name =
          source.stem().string() + "-" + std::to_string(&d - HeaderDamages().data());
      const bool key_lost = source.filename() == "encrypted_db-enc.mdb" &&
                            (std::string(d.name) == "masked area zeroed" ||
                             std::string(d.name).find("key") != std::string::npos);
      if (key_lost) continue;  // below
      ExpectRebuilt(source, Write(name + ".mdb", bytes), name);
    }
  }
}

// Pages encrypted with a key the damaged header no longer holds cannot be
// read: no copy, whichever format; the intact file reads as it is.
TEST_F(DamagedHeader, PagesEncryptedWithALostKeyAreRefused) {
  std::vector<std::string> sources;
  std::string jet3 = ReadAll(Build(JetVersion::kJet3));
  Encrypt(&jet3, 0x5eed1234);
  sources.push_back(jet3);
  if (fs::exists(Corpus() / "encrypted_db-enc.mdb"))
    sources.push_back(ReadAll(Corpus() / "encrypted_db-enc.mdb"));
  for (const std::string& good : sources) {
    SCOPED_TRACE(FormatOf(good).IsJet4() ? "Jet 4" : "Jet 3");
    const fs::path intact = Write("encrypted.mdb", good);
    EXPECT_EQ(Run(intact, "encrypted").salvage, 0);
    for (size_t k : {2, 4}) {
      const jet::testing::HeaderDamage& d = HeaderDamages()[k];
      SCOPED_TRACE(d.name);
      std::string bytes = good;
      d.apply(&bytes);
      const std::string name =
          std::string("lost-key-") + (FormatOf(good).IsJet4() ? "4-" : "3-") + std::to_string(k);
      const fs::path damaged = Write(name + ".mdb", bytes);
      // A zeroed block is a damaged header; a key changed alone leaves one
      // that holds together over pages that do not.
      jet::Header h;
      if (k == 2) {
        EXPECT_EQ(DecodeHeader(bytes, &h).code(), Status::Code::kCorrupt);
      }
      const Outcome o = Run(damaged, name);
      EXPECT_EQ(o.check, 1);
      EXPECT_EQ(o.compact, 1);
      EXPECT_EQ(o.salvage, 2);
    }
    fs::remove(intact);
    fs::remove_all(dir_ / "encrypted-out");
  }
}

// A real password is refused as before, whatever else the header says; the
// password field is judged with the format the pages show.
TEST_F(DamagedHeader, APasswordIsRefusedAsBefore) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  std::vector<Case> cases;
  for (JetVersion v : {JetVersion::kJet4, JetVersion::kJet3}) {
    std::string b = ReadAll(Build(v));
    SetPassword(&b, u"segreto");
    cases.push_back({"built, with a password", b});
    std::string s = b;
    HeaderDamages()[0].apply(&s);
    cases.push_back({"built, with a password, signature zeroed", s});
    std::string w = b;
    HeaderDamages()[1].apply(&w);
    cases.push_back({"built, with a password, version flipped", w});
    if (v == JetVersion::kJet4) {
      // A creation date changed after the password was masked with it.
      std::string d = b;
      EditMasked(&d, jet::kJet4Format, [](uint8_t* page) {
        jet::PutF64(page + jet::kHeaderCreationDateOffset, 12345.0);
      });
      cases.push_back({"built, with a password, creation date changed", d});
    }
  }
  if (fs::exists(Corpus() / "password_V2000_with-password.mdb")) {
    const std::string real = ReadAll(Corpus() / "password_V2000_with-password.mdb");
    cases.push_back({"real", real});
    std::string s = real;
    HeaderDamages()[0].apply(&s);
    cases.push_back({"real, signature zeroed", s});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    jet::Header h;
    ASSERT_TRUE(DecodeHeader(c.bytes, &h).ok());
    EXPECT_TRUE(h.has_password);
    const fs::path p = Write("password.mdb", c.bytes);
    const Outcome o = Run(p, "password");
    EXPECT_EQ(o.check, 2);
    EXPECT_EQ(o.compact, 1);
    EXPECT_EQ(o.salvage, 2);
    jet::CheckReport report;
    EXPECT_EQ(jet::CheckDatabase(jet::DefaultEnv(), p, {}, &report).code(),
              Status::Code::kPasswordProtected);
    fs::remove_all(dir_ / "password-out");
  }
}

// What is no Jet database stays one: exit 2 everywhere, nothing written.
TEST_F(DamagedHeader, WhatIsNoJetDatabaseIsRefusedAsBefore) {
  std::string noise(5 * 4096, '\0');
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 7919) >> 3);
  std::string signed_noise = noise;  // a Jet signature over pages that are not Jet's
  const std::string built = ReadAll(Build(JetVersion::kJet4));
  std::copy(built.begin(), built.begin() + 4096, signed_noise.begin());
  HeaderDamages()[2].apply(&signed_noise);
  const std::string cases[] = {std::string(5000, 'x'), noise, std::string(3 * 4096, '\0')};
  for (const std::string& bytes : cases) {
    const Outcome o = Run(Write("noise.mdb", bytes), "noise");
    EXPECT_EQ(o.check, 2);
    EXPECT_EQ(o.compact, 2);
    EXPECT_EQ(o.salvage, 2);
    fs::remove_all(dir_ / "noise-out");
  }
  // The header page holds together, but nothing else does: no copy.
  const Outcome o = Run(Write("signed.mdb", signed_noise), "signed");
  EXPECT_EQ(o.salvage, 2);
}

// The password field: zeros, or text padded with zeros; anything else is
// damage, Jet 3 bytes read in the code page, Jet 4 UTF-16 units.
TEST_F(DamagedHeader, APasswordFieldHoldsZerosOrText) {
  struct Case {
    std::u16string field;
    bool password, damaged;
  };
  const Case cases[] = {
      {u"", false, false},
      {u"pass word", true, false},
      {u"\u00e8\u00e0", true, false},
      {std::u16string(u"p\0w", 3), false, true},
      {u"\u0001", false, true},
      {std::u16string(u"\0\0\u00ff", 3), false, true},
  };
  for (JetVersion v : {JetVersion::kJet4, JetVersion::kJet3}) {
    const std::string built = ReadAll(Build(v));
    for (const Case& c : cases) {
      std::string bytes = built;
      SetPassword(&bytes, c.field);
      jet::Header h;
      ASSERT_TRUE(DecodeHeader(bytes, &h).ok());
      EXPECT_EQ(h.has_password, c.password) << h.DamageText();
      EXPECT_EQ(h.damaged(), c.damaged) << h.DamageText();
    }
  }
}

}  // namespace

namespace jet {
namespace {

TEST(HeaderTest, CorpusHeaders) {
  REQUIRE_CORPUS();
  struct Case {
    const char* file;
    JetVersion version;
    bool encrypted;
    bool password;
  } cases[] = {
      {"V1997_testV1997.mdb", JetVersion::kJet3, false, false},
      {"V2000_testV2000.mdb", JetVersion::kJet4, false, false},
      {"V2003_testV2003.mdb", JetVersion::kJet4, false, false},
      {"encrypted_db-enc.mdb", JetVersion::kJet4, true, false},
      {"password_V2000_with-password.mdb", JetVersion::kJet4, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::unique_ptr<ReadableFile> file;
    ASSERT_TRUE(DefaultEnv()->OpenForRead(Corpus() / c.file, &file).ok());
    std::unique_ptr<Pager> pager;
    ASSERT_TRUE(Pager::Open(file.get(), &pager).ok());
    const Header& h = pager->header();
    EXPECT_EQ(h.version(), c.version);
    EXPECT_EQ(h.page_size(), c.version == JetVersion::kJet3 ? 2048u : 4096u);
    EXPECT_EQ(h.code_page, 1252);
    EXPECT_EQ(h.sort_order, 0x0409);
    EXPECT_EQ(h.encrypted(), c.encrypted);
    EXPECT_EQ(h.has_password, c.password);
    // Page 2 is the catalog's definition, readable once decrypted.
    PageRef page;
    ASSERT_TRUE(pager->Get(2, &page).ok());
    EXPECT_EQ(page->data()[0], static_cast<uint8_t>(PageType::kTableDef));
  }
}

TEST(HeaderTest, RefusesWhatIsNotJet3OrJet4) {
  std::vector<uint8_t> page = Header::EncodeNew(kJet4Format, 0);
  Header h;
  std::memcpy(page.data() + 4, "Standard ACE DB", 16);
  EXPECT_EQ(Header::Decode(page.data(), page.size(), &h).code(), Status::Code::kNotJet);
  std::memcpy(page.data() + 4, "Standard Jet DB", 16);
  PutU32(page.data() + kHeaderVersionOffset, 2);
  EXPECT_EQ(Header::Decode(page.data(), page.size(), &h).code(), Status::Code::kNotJet);
  PutU32(page.data() + kHeaderVersionOffset, 1);
  EXPECT_EQ(Header::Decode(page.data(), 2048, &h).code(), Status::Code::kNotJet);  // truncated
  EXPECT_TRUE(Header::Decode(page.data(), 4096, &h).ok());
  page[1] = 0;
  EXPECT_EQ(Header::Decode(page.data(), page.size(), &h).code(), Status::Code::kNotJet);
}

}  // namespace
}  // namespace jet
