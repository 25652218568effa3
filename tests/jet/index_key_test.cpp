// Index keys computed from rows against the keys the platform stored.
#include "jet/format/index_key.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "jet/base/env.h"
#include "jet/base/text.h"
#include "jet/format/general_sort.h"
#include "jet/format/index_page.h"
#include "jet/read/database.h"
#include "jet/read/row_fetch.h"

namespace jet {
namespace {

namespace fs = std::filesystem;

std::string Hex(std::span<const uint8_t> b) {
  std::string s;
  char x[4];
  for (uint8_t v : b) {
    std::snprintf(x, sizeof x, "%02x", v);
    s += x;
  }
  return s;
}

// Every entry of every index of every corpus file, keyed from the row it
// points to and compared with the stored bytes. Each file's figures are
// printed, and the characters of the text values whose keys matched.
TEST(IndexKeys, EveryStoredKeyOfTheCorpusComesFromItsRow) {
  const fs::path corpus = fs::path(UTD_SHARED_DIR) / "corpus";
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(corpus))
    if (e.path().extension() == ".mdb") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  struct Totals {
    size_t entries = 0, text_entries = 0, descending_text = 0;
    std::set<char32_t> chars;  // Unicode
  } totals[2];                 // Jet 3, Jet 4
  size_t mismatches = 0, unkeyable = 0, files_read = 0;
  for (const fs::path& path : files) {
    const std::string name = path.filename().string();
    SCOPED_TRACE(name);
    std::unique_ptr<Database> db;
    Status s = Database::Open(DefaultEnv(), path, &db);
    if (s.code() == Status::Code::kPasswordProtected) {
      std::printf("  %-36s skipped: %s\n", name.c_str(), s.message().c_str());
      continue;
    }
    ASSERT_TRUE(s.ok()) << s.ToString();
    ++files_read;
    const Format& f = db->format();
    Totals& t = totals[f.IsJet4() ? 1 : 0];
    const IndexKeyEncoder encoder(f);
    size_t indexes = 0, entries = 0;
    for (const CatalogEntry* e : db->catalog().Tables(true)) {
      TableDef def;
      ASSERT_TRUE(db->ReadTable(*e, &def).ok()) << e->name;
      for (const PhysicalIndex& pi : def.physical_indexes) {
        ++indexes;
        std::vector<KeyColumn> columns;
        std::vector<const ColumnDef*> defs;
        bool text = false, descending_text = false;
        for (const IndexColumn& ic : pi.columns) {
          const ColumnDef* col = def.ColumnByNumber(ic.column_number);
          ASSERT_NE(col, nullptr);
          defs.push_back(col);
          columns.push_back(KeyColumnFor(*col, ic.ascending(), db->header()));
          text = text || col->type() == ColumnType::kText;
          descending_text =
              descending_text || (col->type() == ColumnType::kText && !ic.ascending());
        }
        IndexPageSource source = [&](uint32_t n, std::vector<uint8_t>* out) {
          PageRef ref;
          JET_RETURN_IF_ERROR(db->pager()->Get(n, &ref));
          out->assign(ref->data(), ref->data() + ref->size());
          return Status::Ok();
        };
        IndexWalker walker(f, source, db->pager()->page_count(), def.page, pi.root_page, e->name);
        std::vector<uint8_t> key;
        std::vector<Field> fields(columns.size());
        for (;;) {
          IndexEntry entry;
          bool done = false;
          ASSERT_TRUE(walker.Next(&entry, &done).ok());
          if (done) break;
          const std::vector<uint8_t> stored(entry.key.begin(), entry.key.end());
          RowLocation loc;
          ASSERT_TRUE(FetchRow(db->pager(), entry.row, &loc).ok());
          RowView row;
          ASSERT_TRUE(row.Decode(f, def, loc.data(), loc.size()).ok());
          for (size_t i = 0; i < defs.size(); ++i)
            ASSERT_TRUE(row.GetField(*defs[i], &fields[i]).ok());
          key.clear();
          s = encoder.AppendKey(columns, fields, &key);
          ++entries;
          if (!s.ok()) {
            if (++unkeyable <= 10)
              ADD_FAILURE() << e->name << " index " << pi.number << ": " << s.message();
            continue;
          }
          if (key != stored) {
            if (++mismatches <= 10)
              ADD_FAILURE() << e->name << " index " << pi.number << " row " << entry.row.page << ":"
                            << int{entry.row.row} << "\n  stored   " << Hex(stored)
                            << "\n  computed " << Hex(key);
            continue;
          }
          if (!text) continue;
          ++t.text_entries;
          if (descending_text) ++t.descending_text;
          for (size_t i = 0; i < defs.size(); ++i) {
            if (defs[i]->type() != ColumnType::kText || fields[i].is_null) continue;
            std::string utf8;
            if (f.IsJet4()) {
              ASSERT_TRUE(AppendJet4TextAsUtf8(fields[i].data, fields[i].size, &utf8).ok());
            } else {
              ASSERT_TRUE(AppendCodePageAsUtf8(1252, fields[i].data, fields[i].size, &utf8).ok());
            }
            std::u32string chars;
            ASSERT_TRUE(Utf8ToUtf32(utf8, &chars).ok());
            t.chars.insert(chars.begin(), chars.end());
          }
        }
      }
    }
    t.entries += entries;
    std::printf("  %-36s %3zu indexes %6zu entries\n", name.c_str(), indexes, entries);
  }
  for (int v = 0; v < 2; ++v) {
    std::string shown;
    for (char32_t c : totals[v].chars) {
      if (c < 0x20 || (c >= 0x7f && c < 0xa0)) {
        char x[12];
        std::snprintf(x, sizeof x, "<%02X>", static_cast<unsigned>(c));
        shown += x;
      } else {
        AppendUtf8(c, &shown);
      }
    }
    std::printf("Jet %d: %zu entries match, %zu with text (%zu descending), %zu characters: %s\n",
                v ? 4 : 3, totals[v].entries, totals[v].text_entries, totals[v].descending_text,
                totals[v].chars.size(), shown.c_str());
  }
  EXPECT_EQ(mismatches, 0u);
  EXPECT_EQ(unkeyable, 0u);
  EXPECT_GE(files_read, 30u);
  EXPECT_GT(totals[0].descending_text, 0u);
  EXPECT_GT(totals[0].chars.size(), 200u);
  EXPECT_GT(totals[1].chars.size(), 80u);
}

// The generated table gives every code unit the code of the reference it
// was generated from (the reference is beside the project, not in it).
TEST(IndexKeys, TheGeneralSortTableHoldsTheReference) {
  const fs::path path = fs::path(UTD_SHARED_DIR) / "reference" / "jet4-general-sort-codes.txt";
  std::ifstream in(path);
  if (!in) GTEST_SKIP() << "no reference at " << path;
  // "802" -> 08 02: a hex number in whole bytes.
  auto bytes = [](const std::string& hex) {
    std::vector<uint8_t> out;
    const std::string even = hex.size() % 2 ? "0" + hex : hex;
    for (size_t i = 0; i < even.size(); i += 2)
      out.push_back(static_cast<uint8_t>(std::stoi(even.substr(i, 2), nullptr, 16)));
    return out;
  };
  std::vector<bool> listed(0x10000);
  std::string line;
  size_t lines = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    ++lines;
    const char16_t unit = static_cast<char16_t>(std::stoi(line.substr(0, 4), nullptr, 16));
    listed[unit] = true;
    const char kind = line[5];
    const std::string rest = line.substr(6);
    const std::string first = rest.substr(0, rest.find(','));
    const std::string second =
        rest.find(',') == std::string::npos ? "" : rest.substr(rest.find(',') + 1);
    const GeneralSortCode code = GeneralSortCodeOf(unit);
    SCOPED_TRACE(line);
    switch (kind) {
      case 'S':
      case 'I':
        EXPECT_EQ(code.kind, kind == 'S' ? GeneralSortKind::kPrimary : GeneralSortKind::kAccented);
        EXPECT_EQ(Hex({code.primary, code.primary_size}), Hex(bytes(first)));
        EXPECT_EQ(
            Hex({code.accent, code.accent_size}),
            Hex(kind == 'I' ? bytes(second.substr(0, second.find(','))) : std::vector<uint8_t>{}));
        break;
      case 'U':
        EXPECT_EQ(code.kind, GeneralSortKind::kIgnored);
        EXPECT_EQ(code.ignored, bytes(first).at(0));
        break;
      case 'X': EXPECT_EQ(code.kind, GeneralSortKind::kNoTrace); break;
      default: EXPECT_EQ(code.kind, GeneralSortKind::kUnplaced); break;
    }
  }
  EXPECT_GT(lines, 60000u);
  for (uint32_t u = 0; u < 0x10000; ++u) {
    if (listed[u]) continue;
    EXPECT_EQ(GeneralSortCodeOf(static_cast<char16_t>(u)).kind, GeneralSortKind::kUnlisted) << u;
  }
}

// A text field as a row stores it: Jet 4 UCS-2, Jet 3 code-page bytes.
struct TextField {
  std::vector<uint8_t> bytes;
  TextField(const Format& f, std::u16string_view text) {
    if (f.IsJet4()) {
      EncodeJet4Text(text, /*compress=*/false, &bytes);
    } else {
      for (char16_t c : text) {
        uint8_t b = 0;
        EXPECT_TRUE(UnicodeToWindows1252(c, &b));
        bytes.push_back(b);
      }
    }
  }
  Field field() const {
    Field f;
    f.is_null = false;
    f.data = bytes.data();
    f.size = bytes.size();
    return f;
  }
};

std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> b) { return b; }

// What an intact index entry says about the encoder's codes.
enum class EntryCheck : uint8_t {
  kMatches,    // the key computed from the row equals the stored one
  kLearned,    // the code of a character was read off the entry, and then it matched
  kDiffers,    // the key computed from the row differs from the stored one
  kUnkeyable,  // the row cannot be keyed and the entry teaches nothing
};

// Reads codes of characters off intact index entries, to show that the
// encoder's tables are the platform's: the tables' codes with some withheld,
// and what entries taught. Where one text value holds a single character
// whose code is unknown, the codes that reproduce the stored key exactly are
// tried; when exactly one does, it is learned and used from then on. A
// learned code a later entry contradicts is forgotten and never learned
// again. An entry with several unknown characters may teach once others
// have taught some of them: callers may make a second pass.
class CodeLearner : public CharCodeLookup {
 public:
  explicit CodeLearner(const Format& format) : format_(format), encoder_(format, this) {}

  std::optional<TextCharCode> Code(uint32_t ch) const override {
    std::optional<TextCharCode> code;
    if (auto it = learned_.find(ch); it != learned_.end()) {
      code = it->second;
    } else if (!withheld_.count(ch)) {
      code = IndexKeyEncoder::BuiltInCode(format_, ch);
    }
    if (!code) {
      if (unknown_ == kNoChar) unknown_ = ch;
    } else if (!code->positions_confirmed && unsure_ == kNoChar) {
      unsure_ = ch;
    }
    return code;
  }

  // Treats a character of the tables as unknown until an entry teaches it.
  void Withhold(uint32_t ch) { withheld_.insert(ch); }
  // Characters learned so far (Jet 4: UTF-16 units; Jet 3: code-page bytes).
  const std::unordered_map<uint32_t, TextCharCode>& learned() const { return learned_; }
  const IndexKeyEncoder& encoder() const { return encoder_; }

  // Compares the stored key of an intact entry with the key computed from
  // its row's fields, learning a character's code where the entry shows it.
  EntryCheck LearnFromEntry(std::span<const KeyColumn> columns, std::span<const Field> fields,
                            std::span<const uint8_t> stored) {
    if (columns.size() != fields.size()) return EntryCheck::kUnkeyable;
    bool learned_any = false;
    std::vector<uint8_t> key;
    std::vector<uint8_t> suffix;
    auto differs = [&] {
      for (size_t i = 0; i < columns.size(); ++i) Forget(columns[i], fields[i]);
      return EntryCheck::kDiffers;
    };
    // Each round learns one character; a value has at most one unknown.
    for (size_t round = 0; round <= 2 * columns.size(); ++round) {
      key.clear();
      uint32_t stumbled = kNoChar;
      size_t failed = columns.size();
      for (size_t i = 0; i < columns.size(); ++i) {
        const size_t before = key.size();
        if (!AppendField(columns[i], fields[i], &key, &stumbled).ok()) {
          key.resize(before);
          failed = i;
          break;
        }
      }
      if (failed == columns.size()) {
        if (!std::equal(key.begin(), key.end(), stored.begin(), stored.end())) return differs();
        return learned_any ? EntryCheck::kLearned : EntryCheck::kMatches;
      }
      if (stumbled == kNoChar || disputed_.count(stumbled)) return EntryCheck::kUnkeyable;
      // The failing value's part lies between the parts before and after it.
      suffix.clear();
      for (size_t i = failed + 1; i < columns.size(); ++i) {
        if (!encoder_.AppendField(columns[i], fields[i], &suffix).ok())
          return EntryCheck::kUnkeyable;
      }
      if (stored.size() < key.size() + suffix.size() ||
          !std::equal(key.begin(), key.end(), stored.begin()) ||
          !std::equal(suffix.begin(), suffix.end(),
                      stored.end() - static_cast<std::ptrdiff_t>(suffix.size())))
        return differs();
      const auto part = stored.subspan(key.size(), stored.size() - key.size() - suffix.size());
      if (!LearnChar(columns[failed], fields[failed], stumbled, part))
        return EntryCheck::kUnkeyable;
      learned_any = true;
    }
    return EntryCheck::kUnkeyable;
  }

 private:
  static constexpr uint32_t kNoChar = 0xffffffff;
  // Jet 4 text: the byte ending each part, the last part's end, no accent.
  static constexpr uint8_t kJet4TextPartEnd = 0x01;
  static constexpr uint8_t kJet4TextEnd = 0x00;
  static constexpr uint8_t kJet4NoAccent = 0x02;
  // Jet 3 text: no accent; the accent stream's first byte is below every
  // primary byte.
  static constexpr uint8_t kJet3NoAccent = 2;
  static constexpr uint8_t kJet3LowestPrimary = 0x10;

  // Appends a field's key part; where it cannot, `stumbled` is the character
  // the encoder stopped at: one whose code is unknown, else the first whose
  // positions are (an accented or ignored character after it fails), else
  // none (a type, direction or structure not confirmed).
  Status AppendField(const KeyColumn& col, const Field& field, std::vector<uint8_t>* out,
                     uint32_t* stumbled) const {
    unknown_ = unsure_ = kNoChar;
    const Status s = encoder_.AppendField(col, field, out);
    if (!s.ok()) *stumbled = unknown_ != kNoChar ? unknown_ : unsure_;
    return s;
  }

  // The characters of a text field: Jet 4 UTF-16 units, Jet 3 bytes.
  bool FieldChars(const KeyColumn& col, const Field& field, std::u32string* out) const {
    if (col.type != ColumnType::kText || field.is_null) return false;
    if (!format_.IsJet4()) {
      if (col.code_page != kKeyCodePage) return false;
      out->assign(field.data, field.data + field.size);
      return true;
    }
    std::u16string units;
    if (!Jet4TextAsUtf16(field.data, field.size, &units).ok()) return false;
    out->assign(units.begin(), units.end());
    return true;
  }

  void Forget(const KeyColumn& col, const Field& field) {
    std::u32string chars;
    if (learned_.empty() || !FieldChars(col, field, &chars)) return;
    for (char32_t ch : chars) {
      if (learned_.erase(ch)) disputed_.insert(ch);
    }
  }

  bool LearnChar(const KeyColumn& col, const Field& field, uint32_t ch,
                 std::span<const uint8_t> stored_part) {
    std::u32string chars;
    if (stored_part.size() < 2 || !FieldChars(col, field, &chars)) return false;
    while (!chars.empty() && chars.back() == U' ') chars.pop_back();
    // The stored text part without its flag, ascending.
    std::vector<uint8_t> body(stored_part.begin() + 1, stored_part.end());
    if (!col.ascending)
      for (uint8_t& b : body) b = static_cast<uint8_t>(~b);
    // Primary bytes end where the next part starts: Jet 4 at 0x01, Jet 3 at
    // the first byte of the accent stream.
    size_t primary_end = 0;
    while (primary_end < body.size() &&
           (format_.IsJet4() ? body[primary_end] != kJet4TextPartEnd
                             : body[primary_end] >= kJet3LowestPrimary))
      ++primary_end;
    // Where the character's first primary byte would be.
    size_t at = 0;
    for (char32_t c : chars) {
      if (c == ch) break;
      const std::optional<TextCharCode> code = Code(c);
      if (!code) return false;  // two unknown characters
      at += code->primary_size;
    }
    const std::vector<TextCharCode> matches =
        Reproducing(col, field, ch, stored_part, Candidates(body, primary_end, at));
    if (matches.empty()) return false;
    TextCharCode chosen = matches.front();
    for (const TextCharCode& m : matches) {
      if (m.primary_size != chosen.primary_size || m.primary[0] != chosen.primary[0] ||
          m.primary[1] != chosen.primary[1] || m.accent != chosen.accent ||
          m.ignored != chosen.ignored)
        return false;  // different codes fit: the entry does not tell
      if (m.positions != chosen.positions) chosen.positions_confirmed = false;
    }
    if (!chosen.positions_confirmed) {
      // Only the code is known; take the count the primary bytes suggest.
      chosen.positions =
          format_.IsJet4() ? std::max<uint8_t>(1, chosen.primary_size) : chosen.primary_size;
    }
    learned_[ch] = chosen;
    return true;
  }

  // The codes the stored part could give a character whose primary bytes
  // would start at `at`.
  std::vector<TextCharCode> Candidates(const std::vector<uint8_t>& body, size_t primary_end,
                                       size_t at) const {
    std::vector<TextCharCode> candidates;
    std::vector<uint8_t> accents = {0};
    if (format_.IsJet4()) {
      size_t i = primary_end + 1;
      for (; i < body.size() && body[i] != kJet4TextPartEnd && body[i] != kJet4TextEnd; ++i)
        if (body[i] != kJet4NoAccent) accents.push_back(body[i]);
      // Ignored part: 01 01 01, then 4 bytes per character, its code last.
      for (i += 3; i + 3 < body.size(); i += 4) {
        TextCharCode ignored;
        ignored.primary_size = 0;
        ignored.ignored = body[i + 3];
        ignored.positions = 0;
        candidates.push_back(ignored);
      }
    } else {
      for (size_t i = primary_end; i < body.size(); ++i)
        for (uint8_t nibble :
             {static_cast<uint8_t>(body[i] >> 4), static_cast<uint8_t>(body[i] & 15)})
          if (nibble > kJet3NoAccent) accents.push_back(nibble);
    }
    for (uint8_t size = 1; size <= 2; ++size) {
      if (at + size > primary_end) break;
      for (uint8_t accent : accents)
        for (uint8_t positions : std::initializer_list<uint8_t>{0, 1, 2}) {
          if (format_.IsJet4() && positions == 0) continue;
          TextCharCode c;
          c.primary_size = size;
          c.primary[0] = body[at];
          c.primary[1] = size == 2 ? body[at + 1] : 0;
          c.accent = accent;
          c.positions = positions;
          candidates.push_back(c);
        }
    }
    return candidates;
  }

  // The candidates that, as the code of `ch`, reproduce the stored part exactly.
  std::vector<TextCharCode> Reproducing(const KeyColumn& col, const Field& field, uint32_t ch,
                                        std::span<const uint8_t> stored_part,
                                        const std::vector<TextCharCode>& candidates) {
    std::vector<TextCharCode> matches;
    const auto previous = learned_.find(ch) == learned_.end()
                              ? std::optional<TextCharCode>()
                              : std::optional<TextCharCode>(learned_[ch]);
    std::vector<uint8_t> key;
    for (const TextCharCode& c : candidates) {
      learned_[ch] = c;
      key.clear();
      if (encoder_.AppendField(col, field, &key).ok() &&
          std::equal(key.begin(), key.end(), stored_part.begin(), stored_part.end()))
        matches.push_back(c);
    }
    if (previous) {
      learned_[ch] = *previous;
    } else {
      learned_.erase(ch);
    }
    return matches;
  }

  const Format& format_;
  const IndexKeyEncoder encoder_;
  std::unordered_map<uint32_t, TextCharCode> learned_;
  std::unordered_set<uint32_t> disputed_;
  std::unordered_set<uint32_t> withheld_;
  // What the encoder's lookups met in the field being keyed.
  mutable uint32_t unknown_ = kNoChar;
  mutable uint32_t unsure_ = kNoChar;
};

// The learning reads the platform's codes back: with any one character of
// the tables withheld, the intact entries of the corpus teach its code again,
// the same as the tables have it, and contradict nothing.
TEST(IndexKeys, IntactEntriesTeachEveryCharacterOfTheTablesBack) {
  const fs::path corpus = fs::path(UTD_SHARED_DIR) / "corpus";
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  struct Entry {
    std::vector<KeyColumn> columns;
    std::vector<std::vector<uint8_t>> values;
    std::vector<bool> nulls;
    std::vector<uint8_t> stored;
    std::set<uint32_t> chars;
  };
  for (const char* name : {"V1997_testIndexCodesV1997.mdb", "northwind_jet4.mdb"}) {
    SCOPED_TRACE(name);
    std::unique_ptr<Database> db;
    ASSERT_TRUE(Database::Open(DefaultEnv(), corpus / name, &db).ok());
    const Format& f = db->format();
    std::vector<Entry> entries;
    std::set<uint32_t> chars;
    for (const CatalogEntry* e : db->catalog().Tables(true)) {
      TableDef def;
      ASSERT_TRUE(db->ReadTable(*e, &def).ok());
      for (const PhysicalIndex& pi : def.physical_indexes) {
        Entry proto;
        std::vector<const ColumnDef*> defs;
        bool text = false;
        for (const IndexColumn& ic : pi.columns) {
          defs.push_back(def.ColumnByNumber(ic.column_number));
          proto.columns.push_back(KeyColumnFor(*defs.back(), ic.ascending(), db->header()));
          text = text || defs.back()->type() == ColumnType::kText;
        }
        if (!text) continue;
        IndexPageSource source = [&](uint32_t n, std::vector<uint8_t>* out) {
          PageRef ref;
          JET_RETURN_IF_ERROR(db->pager()->Get(n, &ref));
          out->assign(ref->data(), ref->data() + ref->size());
          return Status::Ok();
        };
        IndexWalker walker(f, source, db->pager()->page_count(), def.page, pi.root_page, e->name);
        for (;;) {
          IndexEntry ie;
          bool done = false;
          ASSERT_TRUE(walker.Next(&ie, &done).ok());
          if (done) break;
          RowLocation loc;
          ASSERT_TRUE(FetchRow(db->pager(), ie.row, &loc).ok());
          RowView row;
          ASSERT_TRUE(row.Decode(f, def, loc.data(), loc.size()).ok());
          Entry entry = proto;
          entry.stored.assign(ie.key.begin(), ie.key.end());
          for (const ColumnDef* col : defs) {
            Field field;
            ASSERT_TRUE(row.GetField(*col, &field).ok());
            entry.nulls.push_back(field.is_null);
            entry.values.emplace_back(field.data, field.data + (field.is_null ? 0 : field.size));
            if (col->type() != ColumnType::kText || field.is_null) continue;
            if (f.IsJet4()) {
              std::string utf8;
              std::u16string units;
              ASSERT_TRUE(AppendJet4TextAsUtf8(field.data, field.size, &utf8).ok());
              ASSERT_TRUE(Utf8ToUtf16(utf8, &units).ok());
              entry.chars.insert(units.begin(), units.end());
            } else {
              entry.chars.insert(field.data, field.data + field.size);
            }
          }
          chars.insert(entry.chars.begin(), entry.chars.end());
          entries.push_back(std::move(entry));
        }
      }
    }
    size_t read_back = 0;
    for (uint32_t ch : chars) {
      CodeLearner learner(f);
      learner.Withhold(ch);
      size_t differs = 0;
      for (int pass = 0; pass < 2; ++pass) {
        for (const Entry& e : entries) {
          if (!e.chars.count(ch)) continue;
          std::vector<Field> fields(e.columns.size());
          for (size_t i = 0; i < fields.size(); ++i) {
            fields[i].is_null = e.nulls[i];
            fields[i].data = e.values[i].data();
            fields[i].size = e.values[i].size();
          }
          if (learner.LearnFromEntry(e.columns, fields, e.stored) == EntryCheck::kDiffers)
            ++differs;
        }
      }
      EXPECT_EQ(differs, 0u) << "U+" << std::hex << ch;
      auto it = learner.learned().find(ch);
      if (it == learner.learned().end()) {
        ADD_FAILURE() << "U+" << std::hex << ch << " was not read back";
        continue;
      }
      const TextCharCode built_in = *IndexKeyEncoder::BuiltInCode(f, ch);
      const TextCharCode& learned = it->second;
      EXPECT_EQ(Hex({learned.primary, learned.primary_size}),
                Hex({built_in.primary, built_in.primary_size}))
          << "U+" << std::hex << ch;
      EXPECT_EQ(learned.accent, built_in.accent) << "U+" << std::hex << ch;
      EXPECT_EQ(learned.ignored, built_in.ignored) << "U+" << std::hex << ch;
      if (learned.positions_confirmed && built_in.positions_confirmed) {
        EXPECT_EQ(learned.positions, built_in.positions) << "U+" << std::hex << ch;
      }
      ++read_back;
    }
    std::printf("%s: %zu text entries, %zu characters read back\n", name, entries.size(),
                read_back);
  }
}

// What no stored key confirms is refused, and the refusal names it.
TEST(IndexKeys, RefusesWhatNoStoredKeyConfirms) {
  const uint8_t decimal[17] = {};
  const uint8_t binary9[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const uint8_t binary4[4] = {1, 2, 3, 4};
  struct Case {
    const char* what;
    const Format* format;
    KeyColumn col;
    std::u16string text;  // text columns
    const uint8_t* data = nullptr;
    size_t size = 0;
    const char* named;  // part of the message
  };
  const KeyColumn text_asc{ColumnType::kText};
  const KeyColumn text_desc{ColumnType::kText, false};
  const Case cases[] = {
      {"Jet 4 a phonetic modifier (P)", &kJet4Format, text_asc, u"a\u02b9", nullptr, 0, "(U+02B9)"},
      {"Jet 4 a kana (Z)", &kJet4Format, text_asc, u"\u3041", nullptr, 0, "(U+3041)"},
      {"Jet 4 an unpaired surrogate", &kJet4Format, text_asc, u"a\xd800", nullptr, 0, "U+D800"},
      {"Jet 4 Cyrillic before an accent", &kJet4Format, text_asc, u"\u0416\u00e9", nullptr, 0,
       "(U+0416)"},
      {"Jet 4 degree before an apostrophe", &kJet4Format, text_asc, u"30\u00b0'", nullptr, 0,
       "(U+00B0)"},
      {"Jet 4 two accented positions after a two-byte letter", &kJet4Format, text_asc,
       u"\u00e6\u01e3", nullptr, 0, "(U+00E6)"},
      {"Jet 4 descending text", &kJet4Format, text_desc, u"abc", nullptr, 0,
       "descending Jet 4 text"},
      {"Jet 4 underscore before an accent", &kJet4Format, text_asc, u"a_\u00e9", nullptr, 0,
       "'_' (U+005F)"},
      {"Jet 4 tilde before a hyphen", &kJet4Format, text_asc, u"~a-b", nullptr, 0, "'~' (U+007E)"},
      {"Jet 4 other sort order",
       &kJet4Format,
       {ColumnType::kText, true, 1040},
       u"abc",
       nullptr,
       0,
       "sort order 1040"},
      {"Jet 3 trailing no-break space", &kJet3Format, text_asc, u"abc\u00a0", nullptr, 0,
       "ending in a tab or no-break space"},
      {"Jet 3 digit before an accent", &kJet3Format, text_asc, u"a1\u00e9", nullptr, 0,
       "'1' (U+0031)"},
      {"Jet 3 Hebrew point after a letter",
       &kJet3Format,
       {ColumnType::kText, true, kHebrewSortOrder, 1255},
       u"a\u05b5",
       nullptr,
       0,
       "(U+05B5)"},
      {"Jet 3 Hebrew letter no stored key shows",
       &kJet3Format,
       {ColumnType::kText, true, kHebrewSortOrder, 1255},
       u"\u05d0",
       nullptr,
       0,
       "(U+05D0)"},
      {"Jet 4 n with a tilde in the Spanish order",
       &kJet4Format,
       {ColumnType::kText, true, kSpanishModernSortOrder},
       u"a\u00f1o",
       nullptr,
       0,
       "(U+00F1)"},
      {"Jet 3 Ctrl-Z", &kJet3Format, text_asc, u"a\x1a", nullptr, 0, "U+001A"},
      {"Jet 3 outside code page 1252", &kJet3Format, text_asc, u"\u0416", nullptr, 0, "(U+0416)"},
      {"Jet 3 other code page",
       &kJet3Format,
       {ColumnType::kText, true, kGeneralSortOrder, 28591},
       u"abc",
       nullptr,
       0,
       "code page 28591"},
      {"decimal", &kJet4Format, {ColumnType::kDecimal}, u"", decimal, 17, "decimal"},
      {"memo", &kJet4Format, {ColumnType::kMemo}, u"", decimal, 12, "memo"},
      {"binary of 9 bytes",
       &kJet4Format,
       {ColumnType::kBinary},
       u"",
       binary9,
       9,
       "binary of 9 bytes"},
      {"descending binary",
       &kJet3Format,
       {ColumnType::kBinary, false},
       u"",
       binary4,
       4,
       "descending binary"},
      {"a type the engine does not know",
       &kJet4Format,
       {static_cast<ColumnType>(0x11)},
       u"",
       binary4,
       4,
       "column type 17"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const IndexKeyEncoder encoder(*c.format);
    std::vector<uint8_t> key;
    Status s;
    if (c.col.type == ColumnType::kText) {
      s = encoder.AppendText(c.col, c.text, &key);
      if (c.col.code_page == kKeyCodePage && c.col.sort_order == kGeneralSortOrder) {
        // The same through the stored field, where the code page can hold it.
        bool storable = true;
        for (char16_t ch : c.text) {
          uint8_t b;
          storable = storable && (c.format->IsJet4() || UnicodeToWindows1252(ch, &b));
        }
        if (storable) {
          TextField t(*c.format, c.text);
          std::vector<uint8_t> again;
          Status s2 = encoder.AppendField(c.col, t.field(), &again);
          EXPECT_EQ(s2.code(), Status::Code::kUnsupported);
          EXPECT_NE(s2.message().find(c.named), std::string::npos) << s2.message();
        }
      }
    } else {
      Field f;
      f.is_null = false;
      f.data = c.data;
      f.size = c.size;
      s = encoder.AppendField(c.col, f, &key);
    }
    EXPECT_EQ(s.code(), Status::Code::kUnsupported) << s.ToString();
    EXPECT_NE(s.message().find(c.named), std::string::npos) << s.message();
  }
}

// Codes read off intact entries: a character the tables lack is learned
// from an entry that holds it once all else in the value is known, used
// from then on, and forgotten for good when another entry contradicts it.
TEST(IndexKeys, LearnsCharactersFromIntactEntries) {
  CodeLearner learner(kJet4Format);
  // Characters of the tables, withheld so that entries must teach them.
  for (char32_t ch : {U'\u00ec', U'\u00f9', U'\u00f2'}) learner.Withhold(ch);
  const KeyColumn text{ColumnType::kText};
  const KeyColumn number{ColumnType::kLong, false};
  const uint8_t seven[4] = {7, 0, 0, 0};
  Field number_field;
  number_field.is_null = false;
  number_field.data = seven;
  number_field.size = 4;
  const std::vector<uint8_t> number_key = {0x80, 0x7f, 0xff, 0xff, 0xf8};
  auto learn = [&](std::u16string_view value, std::vector<uint8_t> stored) {
    TextField t(kJet4Format, value);
    const KeyColumn cols[] = {text, number};
    const Field fields[] = {t.field(), number_field};
    stored.insert(stored.end(), number_key.begin(), number_key.end());
    return learner.LearnFromEntry(cols, fields, stored);
  };
  auto key_of = [&](std::u16string_view value, std::vector<uint8_t>* key) {
    key->clear();
    return learner.encoder().AppendText(text, value, key);
  };
  std::vector<uint8_t> key;
  ASSERT_FALSE(key_of(u"Forl\u00ec", &key).ok());

  // "Forlì": i's primary byte, the grave accent at position 4.
  EXPECT_EQ(learn(u"Forl\u00ec", Bytes({0x7f, 0x53, 0x64, 0x69, 0x5e, 0x59, 0x01, 0x02, 0x02, 0x02,
                                        0x02, 0x0f, 0x00})),
            EntryCheck::kLearned);
  ASSERT_EQ(learner.learned().count(0xec), 1u);
  const TextCharCode& grave_i = learner.learned().at(0xec);
  EXPECT_EQ(grave_i.primary_size, 1);
  EXPECT_EQ(grave_i.primary[0], 0x59);
  EXPECT_EQ(grave_i.accent, 0x0f);
  // Nothing after it showed how many positions it takes.
  EXPECT_FALSE(grave_i.positions_confirmed);
  ASSERT_TRUE(key_of(u"Cant\u00ec", &key).ok());
  EXPECT_EQ(key,
            Bytes({0x7f, 0x4d, 0x4a, 0x62, 0x6d, 0x59, 0x01, 0x02, 0x02, 0x02, 0x02, 0x0f, 0x00}));
  EXPECT_FALSE(key_of(u"\u00ec\u00e9", &key).ok());
  // An entry with an accent after it confirms one position.
  EXPECT_EQ(learn(u"\u00ec\u00e9", Bytes({0x7f, 0x59, 0x51, 0x01, 0x0f, 0x0e, 0x00})),
            EntryCheck::kLearned);
  EXPECT_TRUE(learner.learned().at(0xec).positions_confirmed);
  EXPECT_TRUE(key_of(u"\u00ec\u00e9", &key).ok());

  // Known characters: the entry matches or differs.
  EXPECT_EQ(learn(u"Caf\u00e9",
                  Bytes({0x7f, 0x4d, 0x4a, 0x53, 0x51, 0x01, 0x02, 0x02, 0x02, 0x0e, 0x00})),
            EntryCheck::kMatches);
  EXPECT_EQ(learn(u"Caf\u00e9",
                  Bytes({0x7f, 0x4d, 0x4a, 0x53, 0x51, 0x01, 0x02, 0x02, 0x02, 0x0f, 0x00})),
            EntryCheck::kDiffers);
  // Two unknown characters in one value teach nothing.
  EXPECT_EQ(learn(u"\u00f9\u00f2", Bytes({0x7f, 0x6f, 0x64, 0x01, 0x0f, 0x0f, 0x00})),
            EntryCheck::kUnkeyable);
  // An entry contradicting a learned code: forgotten, and never learned again.
  EXPECT_EQ(learn(u"\u00ec", Bytes({0x7f, 0x59, 0x01, 0x0e, 0x00})), EntryCheck::kDiffers);
  EXPECT_EQ(learner.learned().count(0xec), 0u);
  EXPECT_FALSE(key_of(u"Forl\u00ec", &key).ok());
  EXPECT_EQ(learn(u"Forl\u00ec", Bytes({0x7f, 0x53, 0x64, 0x69, 0x5e, 0x59, 0x01, 0x02, 0x02, 0x02,
                                        0x02, 0x0f, 0x00})),
            EntryCheck::kUnkeyable);

  // Jet 3: a byte no stored key shows, descending.
  CodeLearner jet3(kJet3Format);
  const KeyColumn desc{ColumnType::kText, false};
  TextField ctrl_z(kJet3Format,
                   u"a\x1a"
                   u"b");
  const KeyColumn cols3[] = {desc};
  const Field fields3[] = {ctrl_z.field()};
  EXPECT_EQ(jet3.LearnFromEntry(cols3, fields3, Bytes({0x80, 0x9f, 0xef, 0x9e, 0xff})),
            EntryCheck::kLearned);
  ASSERT_EQ(jet3.learned().count(0x1a), 1u);
  EXPECT_EQ(jet3.learned().at(0x1a).primary[0], 0x10);
}

// Compressed text ending in a lone byte is keyed as the text it reads as.
TEST(IndexKeys, ALoneByteAfterCompressedTextIsNoPartOfTheKey) {
  const uint8_t stored[] = {0xff, 0xfe, 'a', 0xe0, 0x00, 'd'};
  Field f;
  f.is_null = false;
  f.data = stored;
  f.size = sizeof stored;
  const IndexKeyEncoder encoder(kJet4Format);
  std::vector<uint8_t> from_field, from_text;
  ASSERT_TRUE(encoder.AppendField({ColumnType::kText}, f, &from_field).ok());
  ASSERT_TRUE(encoder.AppendText({ColumnType::kText}, u"a\u00e0", &from_text).ok());
  EXPECT_EQ(Hex(from_field), Hex(from_text));
}

// Sort orders beyond the general one, with keys the platform stored: the
// Hebrew order of Jet 3 over code page 1255 (the field's Hebrew database:
// Latin and Hebrew letters in ranges of their own, the point tsere keyed as
// an accent where it opens the value), and the Spanish order of Jet 4, the
// general order's keys for all but n with a tilde.
TEST(IndexKeys, SortOrdersBeyondTheGeneralOne) {
  const KeyColumn hebrew{ColumnType::kText, true, kHebrewSortOrder, 1255};
  const IndexKeyEncoder jet3(kJet3Format);
  const std::pair<std::u16string, std::vector<uint8_t>> stored[] = {
      {u"Br\u05d4cke", {0x7f, 0x79, 0x89, 0x96, 0x7a, 0x82, 0x7c, 0x00}},
      {u"\u05b5rhus", {0x7f, 0x89, 0x7f, 0x8c, 0x8a, 0x03, 0x00}},
      {u"M\u05d9xico D.F", {0x7f, 0x84, 0x9b, 0x8f, 0x80, 0x7a, 0x86, 0x11, 0x7b, 0x1f, 0x7d, 0x00}},
  };
  for (const auto& [text, key] : stored) {
    std::vector<uint8_t> computed;
    ASSERT_TRUE(jet3.AppendText(hebrew, text, &computed).ok());
    EXPECT_EQ(Hex(computed), Hex(key));
  }

  const KeyColumn spanish{ColumnType::kText, true, kSpanishModernSortOrder};
  const IndexKeyEncoder jet4(kJet4Format);
  std::vector<uint8_t> in_spanish, in_general;
  ASSERT_TRUE(jet4.AppendText(spanish, u"Jos\u00e9 L\u00f3pez", &in_spanish).ok());
  ASSERT_TRUE(jet4.AppendText({ColumnType::kText}, u"Jos\u00e9 L\u00f3pez", &in_general).ok());
  EXPECT_EQ(Hex(in_spanish), Hex(in_general));
  EXPECT_EQ(jet4.AppendText(spanish, u"Ca\u00f1a", &in_spanish).code(),
            Status::Code::kUnsupported);
}

// Keys of values whose bytes the corpus shows, built through the text API
// (the builder's way in): both formats, both directions.
TEST(IndexKeys, TextKeysOfBothFormats) {
  struct Case {
    const Format* format;
    bool ascending;
    std::u16string text;
    std::vector<uint8_t> key;
  };
  const Case cases[] = {
      // northwind_jet4.mdb: a trailing space dropped, ignored characters, ß as ss.
      {&kJet4Format,
       true,
       u"Frankfurt a.M. ",
       {0x7f, 0x53, 0x69, 0x4a, 0x62, 0x5c, 0x53, 0x6f, 0x69, 0x6d, 0x07, 0x4a, 0x1c, 0x60, 0x1c,
        0x01, 0x00}},
      {&kJet4Format, true, u"Nu\u00df-Nougat", {0x7f, 0x62, 0x6f, 0x6b, 0x6b, 0x62, 0x64,
                                                0x6f, 0x55, 0x4a, 0x6d, 0x01, 0x01, 0x01,
                                                0x01, 0x80, 0x17, 0x06, 0x82, 0x00}},
      {&kJet4Format, true, u"HILARI\u00d3N-Abastos", {0x7f, 0x57, 0x59, 0x5e, 0x4a, 0x69, 0x59,
                                                      0x64, 0x62, 0x4a, 0x4c, 0x4a, 0x6b, 0x6d,
                                                      0x64, 0x6b, 0x01, 0x02, 0x02, 0x02, 0x02,
                                                      0x02, 0x02, 0x0e, 0x01, 0x01, 0x01, 0x80,
                                                      0x27, 0x06, 0x82, 0x00}},
      // V1997_testIndexCodesV1997.mdb
      {&kJet3Format,
       true,
       u"a\u00e4aa\u00d3aa\u0192aa\u00e4aa\u00dba",
       {0x7f, 0x60, 0x60, 0x60, 0x60, 0x72, 0x60, 0x60, 0x32, 0x60, 0x60, 0x60,
        0x60, 0x60, 0x78, 0x60, 0x02, 0x62, 0x24, 0x22, 0x22, 0x62, 0x25, 0x00}},
      {&kJet3Format, false, u"a\u00d3a", {0x80, 0x9f, 0x8d, 0x9f, 0xfd, 0xbf}},
      {&kJet3Format,
       true,
       u"-\u00c1A-\u00c1",
       {0x7f, 0x1e, 0x60, 0x60, 0x1e, 0x60, 0x04, 0x24, 0x00}},
      // Trailing spaces are no part of a Jet 3 key either; t takes no accent
      // position, as no accent falls on it.
      {&kJet3Format, true, u"Citt\u00e0  ", {0x7f, 0x62, 0x6a, 0x77, 0x77, 0x60, 0x02, 0x23, 0x00}},
      // Names the platform keyed in the field's Portuguese databases: only
      // letters an accent can fall on take a position before the accent.
      {&kJet3Format,
       true,
       u"Tempor\u00e1rio",
       {0x7f, 0x77, 0x66, 0x6f, 0x73, 0x72, 0x75, 0x60, 0x75, 0x6a, 0x72, 0x02, 0x24, 0x00}},
      {&kJet3Format, true, u"M\u00f3dulo1", {0x7f, 0x6f, 0x72, 0x64, 0x78, 0x6d, 0x72, 0x57, 0x04, 0x00}},
      {&kJet3Format,
       true,
       u"Funcion\u00e1rios",
       {0x7f, 0x67, 0x78, 0x70, 0x62, 0x6a, 0x72, 0x70, 0x60, 0x75, 0x6a, 0x72, 0x76, 0x02, 0x22,
        0x22, 0x24, 0x00}},
      {&kJet3Format,
       true,
       u"Erros de convers\u00e3o",
       {0x7f, 0x66, 0x75, 0x75, 0x72, 0x76, 0x11, 0x64, 0x66, 0x11, 0x62, 0x72, 0x70, 0x7a, 0x66,
        0x75, 0x76, 0x60, 0x72, 0x02, 0x22, 0x22, 0x22, 0x22, 0x70}},
      // The general sort order's table: the accent part, a letter keyed as
      // two with an accent on each (two positions), a two-byte primary, a
      // character that leaves no trace, an ignored one.
      {&kJet4Format,
       true,
       u"Citt\u00e0",
       {0x7f, 0x4d, 0x59, 0x6d, 0x6d, 0x4a, 0x01, 0x02, 0x02, 0x02, 0x02, 0x0f, 0x00}},
      {&kJet4Format, true, u"\u00e9\u01e3", {0x7f, 0x51, 0x4a, 0x51, 0x01, 0x0e, 0x17, 0x17, 0x00}},
      {&kJet4Format, true, u"\u00c8\u0401", {0x7f, 0x51, 0x79, 0x36, 0x01, 0x0f, 0x13, 0x00}},
      {&kJet4Format,
       true,
       u"a\u200db\u00ad",
       {0x7f, 0x4a, 0x4c, 0x01, 0x01, 0x01, 0x01, 0x80, 0x0f, 0x06, 0x83, 0x00}},
  };
  for (const Case& c : cases) {
    const IndexKeyEncoder encoder(*c.format);
    std::vector<uint8_t> key;
    Status s = encoder.AppendText({ColumnType::kText, c.ascending}, c.text, &key);
    ASSERT_TRUE(s.ok()) << s.ToString();
    EXPECT_EQ(Hex(key), Hex(c.key));
  }
}

}  // namespace
}  // namespace jet