#include "jet/base/text.h"

#include <array>
#include <map>

#include <cstring>
#include <string>

namespace jet {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool IsSurrogate(char32_t u) { return u >= 0xD800 && u < 0xE000; }
bool IsHighSurrogate(char32_t u) { return u >= 0xD800 && u < 0xDC00; }
bool IsLowSurrogate(char32_t u) { return u >= 0xDC00 && u < 0xE000; }

std::string Hex(char32_t v) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s;
  for (int shift = v > 0xFFFF ? 20 : 12; shift >= 0; shift -= 4)
    s.push_back(kDigits[(v >> shift) & 15]);
  return s;
}

// The next scalar value of well-formed UTF-8 at `*i` (Unicode's table of
// well-formed byte sequences: the second byte's range depends on the first,
// which rules out overlong forms, surrogates and values beyond U+10FFFF).
bool NextUtf8(std::string_view s, size_t* i, char32_t* cp) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t b = byte(*i);
  if (b < 0x80) {
    *cp = b;
    ++*i;
    return true;
  }
  size_t len;
  uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
  char32_t v;
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
    v = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    v = b & 0x0F;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    v = b & 0x07;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return false;
  }
  if (*i + len > s.size()) return false;
  for (size_t k = 1; k < len; ++k) {
    const uint8_t c = byte(*i + k);
    if (k == 1 ? (c < lo || c > hi) : (c & 0xC0) != 0x80) return false;
    v = (v << 6) | (c & 0x3F);
  }
  *cp = v;
  *i += len;
  return true;
}

Status NotUtf8(size_t at) {
  return Status::Corrupt("text is not UTF-8 at byte " + std::to_string(at));
}

// Writes code point `cp` as UTF-8 at `o`; returns the end.
char* PutUtf8(char32_t cp, char* o) {
  if (cp < 0x80) {
    *o++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *o++ = static_cast<char>(0xC0 | (cp >> 6));
    *o++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *o++ = static_cast<char>(0xE0 | (cp >> 12));
    *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *o++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *o++ = static_cast<char>(0xF0 | (cp >> 18));
    *o++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *o++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return o;
}

// The ASCII units that `p` starts with, packed into `o`, four at a time
// (the host is little-endian, as the file is); returns how many.
size_t PackAsciiUnits(const uint8_t* p, size_t units, char* o) {
  size_t k = 0;
  for (; k + 4 <= units; k += 4) {
    uint64_t w;
    std::memcpy(&w, p + 2 * k, 8);
    if (w & 0xFF80FF80FF80FF80u) break;
    // Each unit's low byte, the high ones being zero: 0a0b0c0d -> abcd.
    w = (w | (w >> 8)) & 0x0000FFFF0000FFFFu;
    w = (w | (w >> 16)) & 0xFFFFFFFFu;
    const uint32_t four = static_cast<uint32_t>(w);
    std::memcpy(o + k, &four, 4);
  }
  for (; k < units && p[2 * k + 1] == 0 && p[2 * k] < 0x80; ++k) o[k] = static_cast<char>(p[2 * k]);
  return k;
}

// UCS-2 little-endian units as stored, to UTF-8 (pairs joined; an unpaired
// surrogate shown as U+FFFD).
void AppendUcs2(const uint8_t* p, size_t units, std::string* out) {
  // Written in place: room for ASCII first, then, at the first other
  // unit, for the worst of the rest (three bytes a unit, four a pair).
  const size_t start = out->size();
  out->resize(start + units);
  size_t at = start;
  bool widened = false;
  size_t i = 0;
  while (i < units) {
    const size_t run = PackAsciiUnits(p + 2 * i, units - i, out->data() + at);
    at += run;
    i += run;
    if (i == units) break;
    if (!widened) {
      out->resize(at + 3 * (units - i));
      widened = true;
    }
    char* o = out->data() + at;
    char32_t u = static_cast<char32_t>(p[2 * i] | (p[2 * i + 1] << 8));
    if (IsHighSurrogate(u) && i + 1 < units) {
      const char32_t lo = static_cast<char32_t>(p[2 * i + 2] | (p[2 * i + 3] << 8));
      if (IsLowSurrogate(lo)) {
        at = static_cast<size_t>(PutUtf8(0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00), o) -
                                 out->data());
        i += 2;
        continue;
      }
    }
    at = static_cast<size_t>(PutUtf8(IsSurrogate(u) ? kReplacement : u, o) - out->data());
    ++i;
  }
  out->resize(at);
}

// Latin-1 bytes to UTF-8, ASCII runs appended whole.
void AppendLatin1(const uint8_t* p, size_t n, std::string* out) {
  size_t i = 0;
  while (i < n) {
    size_t run = i;
    for (; run + 8 <= n; run += 8) {
      uint64_t w;
      std::memcpy(&w, p + run, 8);
      if (w & 0x8080808080808080u) break;
    }
    while (run < n && p[run] < 0x80) ++run;
    out->append(reinterpret_cast<const char*>(p + i), run - i);
    if (run == n) break;
    AppendUtf8(p[run], out);
    i = run + 1;
  }
}

// Walks the compressed form after its FF FE: one-byte and two-byte runs, a
// zero byte between them; `run(two_byte, begin, end)` for each. A two-byte
// run one byte short at the end of the value ends before that byte: the
// byte is no character (other readers leave it out too). True when it did.
template <class OnRun>
bool WalkCompressedJet4Text(const uint8_t* p, size_t n, OnRun run) {
  bool lone_byte = false;
  size_t i = 2;
  bool two_byte = false;
  while (i < n) {
    size_t end = i;
    if (!two_byte) {
      const void* zero = std::memchr(p + i, 0, n - i);
      end = zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - p) : n;
    } else {
      while (end < n && p[end] != 0) end += 2;
      if (end > n) {
        lone_byte = true;
        end -= 2;
      }
    }
    run(two_byte, i, end);
    i = lone_byte ? n : end;
    if (i < n) {
      ++i;  // the zero byte
      two_byte = !two_byte;
    }
  }
  return lone_byte;
}

void AppendCompressedJet4Text(const uint8_t* p, size_t n, std::string* out) {
  WalkCompressedJet4Text(p, n, [&](bool two_byte, size_t begin, size_t end) {
    if (two_byte) {
      AppendUcs2(p + begin, (end - begin) / 2, out);
      return;
    }
    AppendLatin1(p + begin, end - begin, out);
  });
}

bool IsCompressedJet4Text(const uint8_t* p, size_t n) {
  return n >= 2 && p[0] == 0xFF && p[1] == 0xFE;
}

// Windows-1252 0x80..0x9F; the five holes are the C1 controls of their value.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

}  // namespace

// ------------------------------------------------------------ Unicode

void AppendUtf8(char32_t cp, std::string* out) {
  char buf[4];
  out->append(buf, static_cast<size_t>(PutUtf8(cp, buf) - buf));
}

Status Utf8ToUtf16(std::string_view utf8, std::u16string* out) {
  out->clear();
  out->reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    char32_t cp;
    if (!NextUtf8(utf8, &i, &cp)) return NotUtf8(i);
    if (cp < 0x10000) {
      out->push_back(static_cast<char16_t>(cp));
    } else {
      out->push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out->push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    }
  }
  return Status::Ok();
}

Status Utf8ToUtf32(std::string_view utf8, std::u32string* out) {
  out->clear();
  out->reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    char32_t cp;
    if (!NextUtf8(utf8, &i, &cp)) return NotUtf8(i);
    out->push_back(cp);
  }
  return Status::Ok();
}

Status Utf16ToUtf8(std::u16string_view utf16, std::string* out) {
  out->clear();
  out->reserve(utf16.size());
  for (size_t i = 0; i < utf16.size(); ++i) {
    char32_t u = utf16[i];
    if (IsHighSurrogate(u) && i + 1 < utf16.size() && IsLowSurrogate(utf16[i + 1])) {
      u = 0x10000 + ((u - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      ++i;
    } else if (IsSurrogate(u)) {
      return Status::Corrupt("text holds an unpaired surrogate U+" + Hex(u) + " at unit " +
                             std::to_string(i));
    }
    AppendUtf8(u, out);
  }
  return Status::Ok();
}

Status Utf32ToUtf8(std::u32string_view utf32, std::string* out) {
  out->clear();
  out->reserve(utf32.size());
  for (size_t i = 0; i < utf32.size(); ++i) {
    const char32_t cp = utf32[i];
    if (IsSurrogate(cp) || cp > 0x10FFFF)
      return Status::Corrupt("text holds " + Hex(cp) + ", which is no Unicode character, at unit " +
                             std::to_string(i));
    AppendUtf8(cp, out);
  }
  return Status::Ok();
}

// ------------------------------------------------------------ Jet 4 text

Status AppendJet4TextAsUtf8(const uint8_t* p, size_t n, std::string* out) {
  if (IsCompressedJet4Text(p, n)) {
    AppendCompressedJet4Text(p, n, out);
    return Status::Ok();
  }
  if (n % 2) return Status::Corrupt("UCS-2 text of " + std::to_string(n) + " bytes, an odd count");
  AppendUcs2(p, n / 2, out);
  return Status::Ok();
}

Status Jet4TextAsUtf16(const uint8_t* p, size_t n, std::u16string* out) {
  out->clear();
  auto append_units = [&](const uint8_t* at, size_t units) {
    for (size_t k = 0; k < units; ++k)
      out->push_back(static_cast<char16_t>(at[2 * k] | at[2 * k + 1] << 8));
  };
  if (IsCompressedJet4Text(p, n)) {
    WalkCompressedJet4Text(p, n, [&](bool two_byte, size_t begin, size_t end) {
      if (two_byte) append_units(p + begin, (end - begin) / 2);
      else out->append(p + begin, p + end);
    });
    return Status::Ok();
  }
  if (n % 2) return Status::Corrupt("UCS-2 text of " + std::to_string(n) + " bytes, an odd count");
  append_units(p, n / 2);
  return Status::Ok();
}

bool Jet4TextEndsInLoneByte(const uint8_t* p, size_t n) {
  return IsCompressedJet4Text(p, n) && WalkCompressedJet4Text(p, n, [](bool, size_t, size_t) {});
}

void EncodeJet4Text(std::u16string_view text, bool compress, std::vector<uint8_t>* out) {
  out->clear();
  const auto one_byte = [](char16_t u) { return u >= 0x01 && u <= 0xFF; };
  const auto put_units = [&](size_t from, size_t to) {
    for (size_t k = from; k < to; ++k) {
      out->push_back(static_cast<uint8_t>(text[k]));
      out->push_back(static_cast<uint8_t>(text[k] >> 8));
    }
  };
  compress = compress && !text.empty();
  for (char16_t u : text) compress = compress && (one_byte(u) || (u & 0xFF) != 0);
  if (!compress) {
    put_units(0, text.size());
    return;
  }
  out->push_back(0xFF);
  out->push_back(0xFE);
  bool in_one_byte_run = true;
  for (size_t i = 0; i < text.size();) {
    size_t j = i;
    if (one_byte(text[i])) {
      while (j < text.size() && one_byte(text[j])) ++j;
      // Inside a two-byte run, k one-byte characters cost 2k bytes as they
      // are, k+1 switched out and, unless the text ends, +1 to switch back.
      const size_t k = j - i;
      const bool switch_out = k > (j == text.size() ? 1u : 2u);
      if (in_one_byte_run || switch_out) {
        if (!in_one_byte_run) out->push_back(0);
        in_one_byte_run = true;
        for (size_t m = i; m < j; ++m) out->push_back(static_cast<uint8_t>(text[m]));
      } else {
        put_units(i, j);
      }
    } else {
      while (j < text.size() && !one_byte(text[j])) ++j;
      if (in_one_byte_run) out->push_back(0);
      in_one_byte_run = false;
      put_units(i, j);
    }
    i = j;
  }
}

// ------------------------------------------------------------ code pages

char16_t Windows1252ToUnicode(uint8_t b) {
  return b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : static_cast<char16_t>(b);
}

bool UnicodeToWindows1252(char32_t cp, uint8_t* b) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
    *b = static_cast<uint8_t>(cp);
    return true;
  }
  for (uint8_t k = 0; k < 32; ++k) {
    if (kCp1252High[k] == cp) {
      *b = static_cast<uint8_t>(0x80 + k);
      return true;
    }
  }
  return false;
}

namespace {

// A code page as the generated tables give it: the characters of the single
// bytes 80..FF and, for a double-byte code page, of each lead byte's pairs.
struct CodePageTable {
  std::array<char16_t, 128> single{};
  std::array<const char*, 256> pairs{};  // by lead byte: hex of trails 40..FE
};

struct CodePageRow {
  uint16_t code_page;
  uint8_t lead;
  const char* hex;
};

constexpr CodePageRow kCodePageRows[] = {
#include "jet/base/code_page_tables.inc"
};

constexpr uint8_t kFirstTrail = 0x40;
constexpr uint8_t kLastTrail = 0xFE;

char16_t HexUnit(const char* hex, size_t i) {
  char16_t u = 0;
  for (size_t k = 0; k < 4; ++k) {
    const char c = hex[4 * i + k];
    u = static_cast<char16_t>(u << 4 | (c <= '9' ? c - '0' : c - 'A' + 10));
  }
  return u;
}

// The table of `code_page`; null for one the tables lack (1252 has its own).
const CodePageTable* TableOf(uint16_t code_page) {
  static const std::map<uint16_t, CodePageTable> tables = [] {
    std::map<uint16_t, CodePageTable> t;
    for (const CodePageRow& row : kCodePageRows) {
      CodePageTable& table = t[row.code_page];
      if (row.lead != 0) {
        table.pairs[row.lead] = row.hex;
        continue;
      }
      for (size_t i = 0; i < table.single.size(); ++i) table.single[i] = HexUnit(row.hex, i);
    }
    return t;
  }();
  const auto it = tables.find(code_page);
  return it == tables.end() ? nullptr : &it->second;
}

bool IsWindows1252(uint16_t code_page) {
  return code_page == 1252 || code_page == 0;
}

}  // namespace

bool CodePageSupported(uint16_t code_page) {
  return IsWindows1252(code_page) || code_page == 28591 || TableOf(code_page) != nullptr;
}

size_t DecodeCodePageChar(uint16_t code_page, const uint8_t* p, size_t n, char16_t* ch) {
  const uint8_t b = p[0];
  if (b < 0x80 || code_page == 28591) {
    *ch = b;
    return 1;
  }
  if (IsWindows1252(code_page)) {
    *ch = Windows1252ToUnicode(b);
    return 1;
  }
  const CodePageTable* t = TableOf(code_page);
  if (t == nullptr) return 0;
  if (t->pairs[b] != nullptr && n >= 2 && p[1] >= kFirstTrail && p[1] <= kLastTrail) {
    const char16_t u = HexUnit(t->pairs[b], p[1] - kFirstTrail);
    if (u != 0) {
      *ch = u;
      return 2;
    }
  }
  const char16_t u = t->single[b - 0x80];
  *ch = u != 0 ? u : kReplacement;
  return 1;
}

bool EncodeCodePageChar(uint16_t code_page, char32_t cp, std::vector<uint8_t>* out) {
  if (cp < 0x80 || (code_page == 28591 && cp <= 0xFF)) {
    out->push_back(static_cast<uint8_t>(cp));
    return true;
  }
  uint8_t b;
  if (IsWindows1252(code_page)) {
    if (!UnicodeToWindows1252(cp, &b)) return false;
    out->push_back(b);
    return true;
  }
  const CodePageTable* t = TableOf(code_page);
  if (t == nullptr || cp > 0xFFFF) return false;
  for (size_t i = 0; i < t->single.size(); ++i) {
    if (t->single[i] == cp) {
      out->push_back(static_cast<uint8_t>(0x80 + i));
      return true;
    }
  }
  for (size_t lead = 0; lead < t->pairs.size(); ++lead) {
    if (t->pairs[lead] == nullptr) continue;
    for (size_t trail = kFirstTrail; trail <= kLastTrail; ++trail) {
      if (HexUnit(t->pairs[lead], trail - kFirstTrail) == cp) {
        out->insert(out->end(), {static_cast<uint8_t>(lead), static_cast<uint8_t>(trail)});
        return true;
      }
    }
  }
  return false;
}

Status AppendCodePageAsUtf8(uint16_t code_page, const uint8_t* p, size_t n, std::string* out) {
  for (size_t i = 0; i < n;) {
    char16_t ch;
    const size_t used = DecodeCodePageChar(code_page, p + i, n - i, &ch);
    if (used == 0) {
      return Status::Unsupported("text in code page " + std::to_string(code_page) +
                                 " is not supported");
    }
    AppendUtf8(ch, out);
    i += used;
  }
  return Status::Ok();
}

}  // namespace jet
