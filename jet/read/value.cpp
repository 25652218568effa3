#include "jet/read/value.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>

#include "jet/base/coding.h"
#include "jet/base/text.h"
#include "jet/read/long_value_reader.h"
#include "jet/read/pager.h"

namespace jet {

namespace {

// A value of a fixed-size type from its `size` bytes (FixedTypeSize).
Status DecodeFixed(const ColumnDef& col, const uint8_t* p, size_t size, Value* v) {
  switch (col.type()) {
    case ColumnType::kByte:
      v->kind = Value::Kind::kInteger;
      v->integer = p[0];
      return Status::Ok();
    case ColumnType::kInteger:
      v->kind = Value::Kind::kInteger;
      v->integer = GetI16(p);
      return Status::Ok();
    case ColumnType::kLong:
      v->kind = Value::Kind::kInteger;
      v->integer = GetI32(p);
      return Status::Ok();
    case ColumnType::kCurrency:
      v->kind = Value::Kind::kCurrency;
      v->integer = GetI64(p);
      return Status::Ok();
    case ColumnType::kSingle:
      v->kind = Value::Kind::kSingle;
      v->single = GetF32(p);
      return Status::Ok();
    case ColumnType::kDouble:
      v->kind = Value::Kind::kDouble;
      v->real = GetF64(p);
      return Status::Ok();
    case ColumnType::kDateTime:
      v->kind = Value::Kind::kDateTime;
      v->real = GetF64(p);
      return CheckDateTime(v->real);
    case ColumnType::kDecimal:
      v->kind = Value::Kind::kDecimal;
      v->scale = col.scale;
      v->bytes.assign(reinterpret_cast<const char*>(p), size);
      return CheckDecimalScale(v->scale);
    case ColumnType::kGuid:
      v->kind = Value::Kind::kGuid;
      v->bytes.assign(reinterpret_cast<const char*>(p), size);
      return Status::Ok();
    default: return Status::Ok();  // no other type has a fixed size
  }
}

}  // namespace

Status ValueDecoder::Decode(const ColumnDef& col, const Field& f, Value* v) {
  if (col.type() == ColumnType::kBoolean) {
    v->kind = Value::Kind::kBoolean;
    v->boolean = f.bit;
    return Status::Ok();
  }
  if (f.is_null) {
    v->kind = Value::Kind::kNull;
    return Status::Ok();
  }
  const uint8_t* p = f.data;
  if (const size_t fixed = FixedTypeSize(col.type()); fixed > 0) {
    if (f.size < fixed)
      return Status::Corrupt("column \"" + col.name + "\" holds " + std::to_string(f.size) +
                             " bytes, its type needs " + std::to_string(fixed));
    return DecodeFixed(col, p, fixed, v);
  }
  switch (col.type()) {
    case ColumnType::kBinary:
      v->kind = Value::Kind::kBinary;
      v->bytes.assign(reinterpret_cast<const char*>(p), f.size);
      return Status::Ok();
    case ColumnType::kOle:
      v->kind = Value::Kind::kBinary;
      return ReadLongValue(pager_, p, f.size, &v->bytes);
    case ColumnType::kText:
    case ColumnType::kMemo: return DecodeText(col, f, v);
    default:
      // A type this engine does not know (0x11 in MSysAccessObjects): its
      // bytes as the row holds them, shown as binary.
      v->kind = Value::Kind::kBinary;
      v->bytes.assign(reinterpret_cast<const char*>(p), f.size);
      return Status::Ok();
  }
}

Status ValueDecoder::DecodeText(const ColumnDef& col, const Field& f, Value* v) {
  const uint8_t* text = f.data;
  size_t n = f.size;
  if (col.type() == ColumnType::kMemo) {
    JET_RETURN_IF_ERROR(ReadLongValue(pager_, f.data, f.size, &raw_));
    text = reinterpret_cast<const uint8_t*>(raw_.data());
    n = raw_.size();
  }
  v->kind = Value::Kind::kText;
  v->bytes.clear();
  const uint16_t cp = col.code_page ? col.code_page : code_page_;
  const Status s = pager_->format().IsJet4() ? AppendJet4TextAsUtf8(text, n, &v->bytes)
                                             : AppendCodePageAsUtf8(cp, text, n, &v->bytes);
  if (!s.ok()) return s.WithContext("column \"" + col.name + "\"");
  return Status::Ok();
}

namespace {
// Whether any of the eight bytes at `s` is a control character, '"' or '\\'.
bool NeedsJsonEscape(const char* s) {
  constexpr uint64_t kOnes = 0x0101010101010101u;
  constexpr uint64_t kHigh = 0x8080808080808080u;
  uint64_t w;
  std::memcpy(&w, s, 8);
  const uint64_t quote = w ^ (kOnes * '"');
  const uint64_t backslash = w ^ (kOnes * '\\');
  // A byte below 0x20, or zero after the XOR, borrows into its high bit;
  // bytes of 0x80 and up are masked out by ~w.
  const uint64_t below = (w - kOnes * 0x20) | (quote - kOnes) | (backslash - kOnes);
  return (below & ~w & kHigh) != 0;
}
}  // namespace

void AppendJsonString(const char* s, size_t n, std::string* out) {
  static const char kHex[] = "0123456789abcdef";
  out->push_back('"');
  size_t run = 0;
  for (size_t i = 0; i < n; ++i) {
    // Eight bytes at a time past those that need no escape.
    while (i + 8 <= n && !NeedsJsonEscape(s + i)) i += 8;
    if (i == n) break;
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out->append(s + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out->append("\\\""); break;
      case '\\': out->append("\\\\"); break;
      case '\n': out->append("\\n"); break;
      case '\r': out->append("\\r"); break;
      case '\t': out->append("\\t"); break;
      case '\b': out->append("\\b"); break;
      case '\f': out->append("\\f"); break;
      default:
        out->append("\\u00");
        out->push_back(kHex[c >> 4]);
        out->push_back(kHex[c & 15]);
    }
  }
  out->append(s + run, n - run);
  out->push_back('"');
}

namespace {
constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// The two characters of every 12 bits, so that three bytes take two lookups.
struct Base64Pairs {
  char pair[4096][2];
  constexpr Base64Pairs() : pair() {
    for (int v = 0; v < 4096; ++v) {
      pair[v][0] = kBase64Alphabet[v >> 6];
      pair[v][1] = kBase64Alphabet[v & 63];
    }
  }
};
constexpr Base64Pairs kBase64Pairs;
}  // namespace

void AppendBase64(const uint8_t* p, size_t n, std::string* out) {
  const size_t start = out->size();
  out->resize(start + (n + 2) / 3 * 4);
  char* o = out->data() + start;
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    uint32_t v = (static_cast<uint32_t>(p[i]) << 16) | (p[i + 1] << 8) | p[i + 2];
    std::memcpy(o, kBase64Pairs.pair[v >> 12], 2);
    std::memcpy(o + 2, kBase64Pairs.pair[v & 4095], 2);
    o += 4;
  }
  if (n - i == 1) {
    uint32_t v = static_cast<uint32_t>(p[i]) << 16;
    o[0] = kBase64Alphabet[v >> 18];
    o[1] = kBase64Alphabet[(v >> 12) & 63];
    o[2] = o[3] = '=';
  } else if (n - i == 2) {
    uint32_t v = (static_cast<uint32_t>(p[i]) << 16) | (p[i + 1] << 8);
    o[0] = kBase64Alphabet[v >> 18];
    o[1] = kBase64Alphabet[(v >> 12) & 63];
    o[2] = kBase64Alphabet[(v >> 6) & 63];
    o[3] = '=';
  }
}

namespace {
// Writes v as exactly `width` decimal digits at `o`.
void PutDigits(uint64_t v, int width, char* o) {
  for (int i = width - 1; i >= 0; --i) {
    o[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
}
void AppendDigits(uint64_t v, int width, std::string* out) {
  char buf[24];
  PutDigits(v, width, buf);
  out->append(buf, static_cast<size_t>(width));
}
void AppendUnsigned(uint64_t v, std::string* out) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out->append(buf, r.ptr);
}
}  // namespace

void AppendCurrency(int64_t units, std::string* out) {
  uint64_t mag = units < 0 ? 0 - static_cast<uint64_t>(units) : static_cast<uint64_t>(units);
  if (units < 0) out->push_back('-');
  AppendUnsigned(mag / 10000, out);
  out->push_back('.');
  AppendDigits(mag % 10000, 4, out);
}

Status CheckDecimalScale(uint8_t scale) {
  if (scale > 28) return Status::Corrupt("decimal with scale " + std::to_string(scale));
  return Status::Ok();
}

Status AppendDecimal(const uint8_t* raw, uint8_t scale, std::string* out) {
  JET_RETURN_IF_ERROR(CheckDecimalScale(scale));
  // Magnitude: four little-endian 32-bit words, most significant first.
  uint32_t w[4];
  for (int k = 0; k < 4; ++k) w[k] = GetU32(raw + 1 + 4 * k);
  // Nine digits per pass of a division by 10^9, least significant first.
  char digits[48];
  int nd = 0;
  bool zero = false;
  while (!zero) {
    uint64_t rem = 0;
    zero = true;
    for (int k = 0; k < 4; ++k) {
      uint64_t cur = (rem << 32) | w[k];
      w[k] = static_cast<uint32_t>(cur / 1000000000);
      rem = cur % 1000000000;
      if (w[k]) zero = false;
    }
    for (int d = 0; d < 9; ++d, rem /= 10) digits[nd++] = static_cast<char>('0' + rem % 10);
  }
  // Leading zeros go, down to the digit before the point.
  while (nd > scale + 1 && digits[nd - 1] == '0') --nd;
  while (nd <= scale) digits[nd++] = '0';
  bool negative = raw[0] & 0x80;
  bool all_zero = true;
  for (int i = 0; i < nd; ++i)
    if (digits[i] != '0') all_zero = false;
  char text[52];
  size_t n = 0;
  if (negative && !all_zero) text[n++] = '-';
  for (int i = nd - 1; i >= 0; --i) {
    text[n++] = digits[i];
    if (i == scale && scale > 0) text[n++] = '.';
  }
  out->append(text, n);
  return Status::Ok();
}

void AppendGuid(const uint8_t* g, std::string* out) {
  static const char kHex[] = "0123456789ABCDEF";
  // Three little-endian fields, then eight bytes as stored.
  static const int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  char buf[38];
  char* o = buf;
  *o++ = '{';
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) *o++ = '-';
    uint8_t b = g[kOrder[i]];
    *o++ = kHex[b >> 4];
    *o++ = kHex[b & 15];
  }
  *o++ = '}';
  out->append(buf, static_cast<size_t>(o - buf));
}

namespace {
constexpr int64_t kMsPerDay = 86400000;
constexpr std::chrono::sys_days kLastDay{std::chrono::year{9999} / 12 / 31};
}  // namespace

Status CheckDateTime(double days) {
  // Years 100..9999 are what the platform accepts.
  if (!std::isfinite(days) || days <= -657435.0 || days >= 2958466.0)
    return Status::Corrupt("date/time value " + std::to_string(days) + " is out of range");
  return Status::Ok();
}

Status AppendDateTime(double v, std::string* out) {
  using namespace std::chrono;
  JET_RETURN_IF_ERROR(CheckDateTime(v));
  // The whole part counts days from the epoch, with its sign; the
  // fraction's magnitude is the time of that day, before the epoch too:
  // -1.25 is 1899-12-29 06:00, not 1899-12-28 18:00.
  const double whole = std::trunc(v);
  sys_days day = kDateTimeEpoch + days{static_cast<int>(whole)};
  int64_t ms = std::llround(std::fabs(v - whole) * kMsPerDay);
  if (ms == kMsPerDay) {
    // Rounded up to midnight: the next calendar day, whatever the sign,
    // though not past the last day there is.
    if (day < kLastDay) {
      day += days{1};
      ms = 0;
    } else {
      ms = kMsPerDay - 1;
    }
  }
  const year_month_day date{day};
  // "YYYY-MM-DDTHH:MM:SS.mmm", composed in place and appended once.
  char buf[24];
  PutDigits(static_cast<uint64_t>(static_cast<int>(date.year())), 4, buf);
  buf[4] = '-';
  PutDigits(static_cast<unsigned>(date.month()), 2, buf + 5);
  buf[7] = '-';
  PutDigits(static_cast<unsigned>(date.day()), 2, buf + 8);
  buf[10] = 'T';
  PutDigits(static_cast<uint64_t>(ms / 3600000), 2, buf + 11);
  buf[13] = ':';
  PutDigits(static_cast<uint64_t>(ms / 60000 % 60), 2, buf + 14);
  buf[16] = ':';
  PutDigits(static_cast<uint64_t>(ms / 1000 % 60), 2, buf + 17);
  size_t n = 19;
  if (ms % 1000) {
    buf[19] = '.';
    PutDigits(static_cast<uint64_t>(ms % 1000), 3, buf + 20);
    n = 23;
  }
  out->append(buf, n);
  return Status::Ok();
}

namespace {
// The shortest decimal that reads back to the finite `v`, in the notation
// std::to_chars picks. Where that is a whole number written out beyond the
// type's precision, to_chars gives the binary value's exact digits (the
// single 309841000 comes out as 309840992, the float shown at double
// precision): the digits past the shortest ones are zeros instead, as in
// scientific notation.
template <typename T>
void AppendShortest(T v, std::string* out) {
  char buf[64];
  const char* plain = buf;
  const char* plain_end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  const size_t sign = plain[0] == '-';
  const size_t whole_digits = static_cast<size_t>(plain_end - plain) - sign;
  if (std::find_if(plain, plain_end, [](char c) { return c == '.' || c == 'e'; }) != plain_end) {
    out->append(plain, plain_end);
    return;
  }
  char sci[64];  // "-8.540982e+09"
  const char* sci_end = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific).ptr;
  char digits[64];
  size_t n = 0;
  for (const char* c = sci; c != sci_end && *c != 'e'; ++c)
    if (*c >= '0' && *c <= '9') digits[n++] = *c;
  if (n >= whole_digits) {
    out->append(plain, plain_end);
    return;
  }
  out->append(plain, sign);
  out->append(digits, n);
  out->append(whole_digits - n, '0');
}

// Shortest text that reads back to the same value; `quote` the non-finite
// names (JSON has no such numbers).
template <typename T>
void AppendReal(T v, bool quote, std::string* out) {
  if (std::isnan(v) || std::isinf(v)) {
    if (quote) out->push_back('"');
    out->append(std::isnan(v) ? "NaN" : v > 0 ? "Infinity" : "-Infinity");
    if (quote) out->push_back('"');
  } else {
    AppendShortest(v, out);
  }
}
}  // namespace

void AppendJsonSingle(float v, std::string* out) { AppendReal(v, true, out); }
void AppendJsonDouble(double v, std::string* out) { AppendReal(v, true, out); }

Status AppendValueText(const Value& v, std::string* out) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(v.bytes.data());
  switch (v.kind) {
    case Value::Kind::kNull: return Status::Ok();
    case Value::Kind::kBoolean: out->append(v.boolean ? "true" : "false"); return Status::Ok();
    case Value::Kind::kInteger: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v.integer);
      out->append(buf, r.ptr);
      return Status::Ok();
    }
    case Value::Kind::kCurrency: AppendCurrency(v.integer, out); return Status::Ok();
    case Value::Kind::kSingle: AppendReal(v.single, false, out); return Status::Ok();
    case Value::Kind::kDouble: AppendReal(v.real, false, out); return Status::Ok();
    case Value::Kind::kDateTime: return AppendDateTime(v.real, out);
    case Value::Kind::kText: out->append(v.bytes); return Status::Ok();
    case Value::Kind::kBinary: AppendBase64(bytes, v.bytes.size(), out); return Status::Ok();
    case Value::Kind::kGuid: AppendGuid(bytes, out); return Status::Ok();
    case Value::Kind::kDecimal: return AppendDecimal(bytes, v.scale, out);
  }
  return Status::Ok();
}

Status AppendJsonValue(const Value& v, std::string* out) {
  switch (v.kind) {
    case Value::Kind::kNull: out->append("null"); return Status::Ok();
    case Value::Kind::kText:
      AppendJsonString(v.bytes.data(), v.bytes.size(), out);
      return Status::Ok();
    case Value::Kind::kSingle: AppendJsonSingle(v.single, out); return Status::Ok();
    case Value::Kind::kDouble: AppendJsonDouble(v.real, out); return Status::Ok();
    case Value::Kind::kBoolean:
    case Value::Kind::kInteger: return AppendValueText(v, out);
    case Value::Kind::kCurrency:
    case Value::Kind::kDateTime:
    case Value::Kind::kBinary:
    case Value::Kind::kGuid:
    case Value::Kind::kDecimal:
      out->push_back('"');
      JET_RETURN_IF_ERROR(AppendValueText(v, out));
      out->push_back('"');
      return Status::Ok();
  }
  return Status::Ok();
}

void JsonRow::AddColumn(std::string_view name) {
  std::string member;
  AppendJsonString(name.data(), name.size(), &member);
  member.push_back(':');
  members_.push_back(std::move(member));
}

Status JsonRow::Append(size_t column, const Value& v, std::string* out) const {
  if (column) out->push_back(',');
  out->append(members_[column]);
  return AppendJsonValue(v, out);
}

}  // namespace jet
