#include "jet/format/header.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "jet/base/coding.h"
#include "jet/base/rc4.h"
#include "jet/base/text.h"
#include "jet/format/page.h"
#include "jet/format/table_def.h"
#include "jet/format/usage_map.h"

namespace jet {

namespace {

constexpr uint8_t kMagic[4] = {0x00, 0x01, 0x00, 0x00};
constexpr char kJetId[] = "Standard Jet DB";  // with its terminating zero
constexpr char kAceId[] = "Standard ACE DB";
constexpr uint16_t kDefaultSortOrder = kGeneralSortOrder;
// The masked area ends here in both formats' reach (Jet 4's is the longer).
constexpr size_t kMaskedEnd = kHeaderMaskedOffset + 128;
// The creation dates a header can hold: years 100 to 9999 as OLE dates.
constexpr double kEarliestDate = -657434, kLatestDate = 2958465;

// Jet 4 masks the password area once more with the creation date's whole days.
void PasswordMask(double date, uint8_t mask[4]) {
  std::memset(mask, 0, 4);
  if (std::isfinite(date) && std::fabs(date) < 2147483647.0)
    PutU32(mask, static_cast<uint32_t>(static_cast<int32_t>(date)));
}

// What a password field holds once unmasked.
enum class Password { kNone, kText, kNeither };

// A character a password is typed in: the letters, digits, punctuation
// and signs of the scripts keyboards type (Latin, Greek, Cyrillic, Hebrew,
// Arabic, Thai, kana, CJK ideographs, Hangul, fullwidth forms). Twenty
// units of a damaged field fall inside these only a few times in a million.
bool PasswordCharacter(char32_t c) {
  static constexpr char32_t kRanges[][2] = {
      {0x0020, 0x007e}, {0x00a0, 0x02ff}, {0x0370, 0x052f}, {0x0590, 0x06ff},
      {0x0e00, 0x0e7f}, {0x2010, 0x205e}, {0x20a0, 0x20cf}, {0x2100, 0x214f},
      {0x3000, 0x30ff}, {0x4e00, 0x9fff}, {0xac00, 0xd7a3}, {0xff01, 0xffee},
  };
  for (const auto& r : kRanges)
    if (c >= r[0] && c <= r[1]) return true;
  return false;
}

// Zeros, or password characters padded with zeros (Jet 4 stores UTF-16
// units, Jet 3 bytes of the code page); anything else is no password but
// damage.
Password ReadPassword(const Format& f, const uint8_t* field) {
  const size_t units = f.IsJet4() ? f.password_size / 2 : f.password_size;
  auto unit = [&](size_t i) -> char32_t {
    return f.IsJet4() ? GetU16(field + 2 * i) : Windows1252ToUnicode(field[i]);
  };
  size_t i = 0;
  while (i < units && PasswordCharacter(unit(i))) ++i;
  const size_t text = i;
  for (; i < units; ++i)
    if (unit(i) != 0) return Password::kNeither;
  return text == 0 ? Password::kNone : Password::kText;
}

// The password field of an unmasked header page.
Password JudgePassword(const Format& f, const uint8_t* page, double creation_date) {
  uint8_t field[40];
  std::memcpy(field, page + kHeaderPasswordOffset, f.password_size);
  if (!f.IsJet4()) return ReadPassword(f, field);
  uint8_t mask[4];
  PasswordMask(creation_date, mask);
  uint8_t unmasked[40];
  for (size_t i = 0; i < f.password_size; ++i) unmasked[i] = field[i] ^ mask[i % 4];
  const Password p = ReadPassword(f, unmasked);
  if (p != Password::kNeither) return p;
  // A damaged creation date leaves a real password masked with another
  // date: the padding after it is that mask alone, repeated. Such a
  // password still stands.
  const uint8_t* tail = field + f.password_size - 8;
  if (std::memcmp(tail, tail + 4, 4) != 0) return p;
  for (size_t i = 0; i < f.password_size; ++i) unmasked[i] = field[i] ^ tail[4 + i % 4];
  return ReadPassword(f, unmasked) == Password::kText ? Password::kText : p;
}

// Page 0's masked fields where format `f` places them (`data` holds at
// least kMaskedEnd bytes).
struct Fields {
  uint16_t code_page = 0;
  uint16_t sort_order = 0;
  uint32_t database_key = 0;
  double creation_date = 0;
  Password password = Password::kNone;
};

Fields ReadFields(const Format& f, const uint8_t* data) {
  std::vector<uint8_t> page(data, data + kMaskedEnd);
  Header::ApplyMask(f, page.data());
  Fields out;
  out.code_page = GetU16(&page[kHeaderCodePageOffset]);
  out.sort_order = GetU16(&page[f.header_sort_order]);
  out.database_key = GetU32(&page[kHeaderDatabaseKeyOffset]);
  if (f.IsJet4()) out.creation_date = GetF64(&page[kHeaderCreationDateOffset]);
  out.password = JudgePassword(f, page.data(), out.creation_date);
  return out;
}

// The catalog's definition when pages 1 and 2, laid out as `f` lays them
// out and decrypted with `key` (0: none), are what every database holds
// there: the global usage map on a data page owned by page 1, and a
// definition that decodes.
std::optional<TableDef> CatalogShown(const Format& f, uint32_t key, const uint8_t* data, size_t n) {
  const size_t ps = f.page_size;
  if (n < 3 * ps) return std::nullopt;
  std::vector<uint8_t> map(data + ps, data + 2 * ps), def(data + 2 * ps, data + 3 * ps);
  if (key != 0) {
    CryptPage(key, kGlobalUsageMapPage, map.data(), ps);
    CryptPage(key, kCatalogPage, def.data(), ps);
  }
  if (map[0] != static_cast<uint8_t>(PageType::kData) || map[1] != 0x01 ||
      GetU32(&map[f.data_owner]) != kGlobalUsageMapPage || def[1] != 0x01)
    return std::nullopt;
  TableDef catalog;
  catalog.page = kCatalogPage;
  catalog.pages = {kCatalogPage};
  if (!TableDef::Decode(f, std::move(def), &catalog).ok()) return std::nullopt;
  return catalog;
}

// The format and database key the pages show, the format page 0 claims
// tried first.
struct PageEvidence {
  const Format* format = nullptr;
  uint32_t database_key = 0;
  TableDef catalog;
};

std::optional<PageEvidence> EvidenceOfPages(const uint8_t* data, size_t n, const Format* claimed,
                                            uint32_t stated_key) {
  const Format* order[2] = {&kJet4Format, &kJet3Format};
  if (claimed == &kJet3Format) std::swap(order[0], order[1]);
  for (const Format* f : order) {
    for (uint32_t key : {stated_key, 0u}) {
      if (auto catalog = CatalogShown(*f, key, data, n))
        return PageEvidence{f, key, std::move(*catalog)};
      if (key == 0) break;
    }
  }
  return std::nullopt;
}

// The value every text column of `def` records in `field` (0: none, or
// columns that disagree).
uint16_t RecordedByTextColumns(const TableDef& def, uint16_t ColumnDef::*field) {
  uint16_t value = 0;
  for (const ColumnDef& c : def.columns) {
    if (c.type() != ColumnType::kText && c.type() != ColumnType::kMemo) continue;
    const uint16_t v = c.*field;
    if (v == 0) continue;
    if (value != 0 && v != value) return 0;
    value = v;
  }
  return value;
}

// Code pages a database names: the Windows ANSI ones and Latin-1.
bool KnownCodePage(uint16_t cp) {
  return cp == 874 || cp == 932 || cp == 936 || cp == 949 || cp == 950 ||
         (cp >= 1250 && cp <= 1258) || cp == 28591;
}

std::string Hex(uint16_t v) {
  char b[8];
  std::snprintf(b, sizeof b, "0x%04x", v);
  return b;
}

const char* FormatName(const Format& f) {
  return f.IsJet4() ? "Jet 4's (4096-byte pages)" : "Jet 3's (2048-byte pages)";
}

}  // namespace

void Header::ApplyMask(const Format& format, uint8_t* page) {
  Rc4Apply32(kHeaderMaskKey, page + kHeaderMaskedOffset, format.header_masked_size);
}

std::string Header::DamageText() const {
  std::string s = "the header page is damaged: ";
  for (size_t i = 0; i < damage.size(); ++i) s += (i ? "; " : "") + damage[i];
  return s;
}

namespace {

// The fields as the header states them.
void TakeFields(const Format& f, const Fields& fields, Header* h) {
  h->format = &f;
  h->code_page = fields.code_page;
  h->sort_order = fields.sort_order;
  h->database_key = fields.database_key;
  h->creation_date = fields.creation_date;
  h->has_password = fields.password == Password::kText;
}

// Pages 1 and 2 are damaged too, or encrypted with a key page 0 no longer
// holds: page 0 is all there is, as far as it holds together.
Status DecodePageZeroAlone(const uint8_t* data, size_t n, bool signature, const Format* claimed,
                           Header* h) {
  if (!signature) return Status::NotJet("not a Jet database (no Jet signature)");
  if (!claimed)
    return Status::NotJet("not a Jet 3 or Jet 4 database (format version " +
                          std::to_string(h->raw_version) + ")");
  if (n < claimed->page_size) return Status::NotJet("not a Jet database (truncated header page)");
  const Fields fields = ReadFields(*claimed, data);
  if (fields.password == Password::kNeither)
    return Status::Corrupt(
        "the header page is damaged (its password field is neither empty nor text) "
        "and pages 1 and 2 cannot be read with the database key it holds");
  TakeFields(*claimed, fields, h);
  return Status::Ok();
}

// Where the header contradicts what the pages show, each a damage; then
// the header a salvage writes in its place: what the pages show.
void WeighAgainstPages(const Fields& fields, const PageEvidence& shown, bool signature,
                       const Format* claimed, Header* h) {
  const Format& f = *shown.format;
  const uint16_t code_page = RecordedByTextColumns(shown.catalog, &ColumnDef::code_page);
  const uint16_t sort_order = RecordedByTextColumns(shown.catalog, &ColumnDef::sort_order);
  if (!signature) h->damage.push_back("the signature is not \"Standard Jet DB\"");
  if (claimed != &f)
    h->damage.push_back("the format version is " + std::to_string(h->raw_version) +
                        ", the pages are " + FormatName(f));
  if (fields.database_key != shown.database_key)
    h->damage.push_back("it names a database key, but the pages are not encrypted");
  if (fields.password == Password::kNeither)
    h->damage.push_back("the password field is neither empty nor text");
  if (code_page != 0 && fields.code_page != code_page)
    h->damage.push_back("the code page is " + std::to_string(fields.code_page) +
                        ", the table definitions record " + std::to_string(code_page));
  else if (code_page == 0 && !KnownCodePage(fields.code_page))
    h->damage.push_back("the code page is " + std::to_string(fields.code_page) +
                        ", which no database uses");
  if (sort_order != 0 && fields.sort_order != sort_order)
    h->damage.push_back("the sort order is " + Hex(fields.sort_order) +
                        ", the table definitions record " + Hex(sort_order));
  if (!h->damaged()) return;
  h->database_key = shown.database_key;
  h->code_page = code_page                         ? code_page
                 : KnownCodePage(fields.code_page) ? fields.code_page
                                                   : kDefaultCodePage;
  h->sort_order = sort_order          ? sort_order
                  : fields.sort_order ? fields.sort_order
                                      : kDefaultSortOrder;
  if (!(h->creation_date >= kEarliestDate && h->creation_date <= kLatestDate)) h->creation_date = 0;
}

}  // namespace

Status Header::Decode(const uint8_t* data, size_t n, Header* out) {
  const bool magic = n >= kHeaderFormatIdOffset && std::memcmp(data, kMagic, 4) == 0;
  const bool signature = magic && n >= kHeaderFormatIdOffset + sizeof kJetId &&
                         std::memcmp(data + kHeaderFormatIdOffset, kJetId, sizeof kJetId) == 0;
  if (magic && n >= kHeaderFormatIdOffset + sizeof kAceId &&
      std::memcmp(data + kHeaderFormatIdOffset, kAceId, sizeof kAceId) == 0)
    return Status::NotJet("not a Jet 3 or Jet 4 database (.accdb format)");
  if (n < kMaskedEnd)
    return Status::NotJet(signature ? "not a Jet database (truncated header)"
                                    : "not a Jet database (no Jet signature)");
  const uint32_t raw_version = GetU32(data + kHeaderVersionOffset);
  const Format* claimed = raw_version == 0   ? &kJet3Format
                          : raw_version == 1 ? &kJet4Format
                                             : nullptr;
  // The key lies where both formats mask it alike.
  const uint32_t stated_key = ReadFields(kJet3Format, data).database_key;
  const std::optional<PageEvidence> shown = EvidenceOfPages(data, n, claimed, stated_key);

  Header h;
  h.raw_version = raw_version;
  if (!shown) {
    JET_RETURN_IF_ERROR(DecodePageZeroAlone(data, n, signature, claimed, &h));
  } else {
    const Fields fields = ReadFields(*shown->format, data);
    TakeFields(*shown->format, fields, &h);
    WeighAgainstPages(fields, *shown, signature, claimed, &h);
  }
  *out = std::move(h);
  return Status::Ok();
}

std::vector<uint8_t> Header::Encode(const Header& h) {
  const Format& format = *h.format;
  std::vector<uint8_t> page(format.page_size, 0);
  std::memcpy(page.data(), kMagic, sizeof kMagic);
  std::memcpy(&page[kHeaderFormatIdOffset], kJetId, sizeof kJetId);
  PutU32(&page[kHeaderVersionOffset], format.IsJet4() ? 1 : 0);
  // The fixed run at the start of the masked area, as every file has it.
  for (uint32_t k = 0; k < 6; ++k)
    PutU32(&page[kHeaderMaskedOffset + 4 * k], k == 0 ? 0x100 : k == 1 ? 0x101 : k);
  PutU16(&page[kHeaderCodePageOffset], h.code_page);
  PutU32(&page[kHeaderDatabaseKeyOffset], h.database_key);
  PutU16(&page[format.header_sort_order], h.sort_order);
  if (format.IsJet4()) {
    // No password: the password area holds only the creation date's mask.
    PutF64(&page[kHeaderCreationDateOffset], h.creation_date);
    uint8_t mask[4];
    PasswordMask(h.creation_date, mask);
    for (size_t i = 0; i < format.password_size; ++i) page[kHeaderPasswordOffset + i] = mask[i % 4];
    page[0x38] = 0;
    PutU32(&page[kHeaderMaskedOffset + format.header_masked_size], 0x0654);
    std::memcpy(&page[kHeaderMaskedOffset + format.header_masked_size + 4], "4.0", 4);
  } else {
    page[0x38] = 0x01;
  }
  ApplyMask(format, page.data());
  return page;
}

std::vector<uint8_t> Header::EncodeNew(const Format& format, double creation_date) {
  Header h;
  h.format = &format;
  h.code_page = kDefaultCodePage;
  h.sort_order = kDefaultSortOrder;
  h.creation_date = creation_date;
  return Encode(h);
}

}  // namespace jet
