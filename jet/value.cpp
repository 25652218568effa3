#include "jet/value.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "jet/coding.h"
#include "jet/long_value.h"
#include "jet/pager.h"
#include "jet/text.h"

namespace jet {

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
  auto need = [&](size_t n) -> Status {
    if (f.size < n)
      return Status::Corrupt("column \"" + col.name + "\" holds " + std::to_string(f.size) +
                             " bytes, its type needs " + std::to_string(n));
    return Status::Ok();
  };
  const uint8_t* p = f.data;
  const bool jet4 = pager_->format().IsJet4();
  switch (col.type()) {
    case ColumnType::kByte:
      JET_RETURN_IF_ERROR(need(1));
      v->kind = Value::Kind::kInteger;
      v->integer = p[0];
      return Status::Ok();
    case ColumnType::kInteger:
      JET_RETURN_IF_ERROR(need(2));
      v->kind = Value::Kind::kInteger;
      v->integer = GetI16(p);
      return Status::Ok();
    case ColumnType::kLong:
      JET_RETURN_IF_ERROR(need(4));
      v->kind = Value::Kind::kInteger;
      v->integer = GetI32(p);
      return Status::Ok();
    case ColumnType::kCurrency:
      JET_RETURN_IF_ERROR(need(8));
      v->kind = Value::Kind::kCurrency;
      v->integer = GetI64(p);
      return Status::Ok();
    case ColumnType::kSingle:
      JET_RETURN_IF_ERROR(need(4));
      v->kind = Value::Kind::kSingle;
      v->single = GetF32(p);
      return Status::Ok();
    case ColumnType::kDouble:
      JET_RETURN_IF_ERROR(need(8));
      v->kind = Value::Kind::kDouble;
      v->real = GetF64(p);
      return Status::Ok();
    case ColumnType::kDateTime:
      JET_RETURN_IF_ERROR(need(8));
      v->kind = Value::Kind::kDateTime;
      v->real = GetF64(p);
      return Status::Ok();
    case ColumnType::kGuid:
      JET_RETURN_IF_ERROR(need(16));
      v->kind = Value::Kind::kGuid;
      v->bytes.assign(reinterpret_cast<const char*>(p), 16);
      return Status::Ok();
    case ColumnType::kDecimal:
      JET_RETURN_IF_ERROR(need(17));
      v->kind = Value::Kind::kDecimal;
      v->scale = col.scale;
      v->bytes.assign(reinterpret_cast<const char*>(p), 17);
      return Status::Ok();
    case ColumnType::kBinary:
      v->kind = Value::Kind::kBinary;
      v->bytes.assign(reinterpret_cast<const char*>(p), f.size);
      return Status::Ok();
    case ColumnType::kOle:
      v->kind = Value::Kind::kBinary;
      return ReadLongValue(pager_, p, f.size, &v->bytes);
    case ColumnType::kText:
    case ColumnType::kMemo: {
      const uint8_t* text = p;
      size_t n = f.size;
      if (col.type() == ColumnType::kMemo) {
        JET_RETURN_IF_ERROR(ReadLongValue(pager_, p, f.size, &raw_));
        text = reinterpret_cast<const uint8_t*>(raw_.data());
        n = raw_.size();
      }
      v->kind = Value::Kind::kText;
      v->bytes.clear();
      if (jet4) {
        AppendJet4TextAsUtf8(text, n, &v->bytes);
        return Status::Ok();
      }
      uint16_t cp = col.code_page ? col.code_page : code_page_;
      Status s = AppendCodePageAsUtf8(cp, text, n, &v->bytes);
      if (!s.ok()) return Status::Unsupported("column \"" + col.name + "\": " + s.message());
      return Status::Ok();
    }
    default:
      return Status::Unsupported("column \"" + col.name + "\" has column type 0x" +
                                 [&] {
                                   char b[8];
                                   std::snprintf(b, sizeof b, "%02x", col.raw_type);
                                   return std::string(b);
                                 }() +
                                 ", which this engine does not know");
  }
}

void AppendJsonString(const char* s, size_t n, std::string* out) {
  static const char kHex[] = "0123456789abcdef";
  out->push_back('"');
  size_t run = 0;
  for (size_t i = 0; i < n; ++i) {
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

void AppendBase64(const uint8_t* p, size_t n, std::string* out) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    uint32_t v = (static_cast<uint32_t>(p[i]) << 16) | (p[i + 1] << 8) | p[i + 2];
    out->push_back(kAlphabet[v >> 18]);
    out->push_back(kAlphabet[(v >> 12) & 63]);
    out->push_back(kAlphabet[(v >> 6) & 63]);
    out->push_back(kAlphabet[v & 63]);
  }
  if (n - i == 1) {
    uint32_t v = static_cast<uint32_t>(p[i]) << 16;
    out->push_back(kAlphabet[v >> 18]);
    out->push_back(kAlphabet[(v >> 12) & 63]);
    out->append("==");
  } else if (n - i == 2) {
    uint32_t v = (static_cast<uint32_t>(p[i]) << 16) | (p[i + 1] << 8);
    out->push_back(kAlphabet[v >> 18]);
    out->push_back(kAlphabet[(v >> 12) & 63]);
    out->push_back(kAlphabet[(v >> 6) & 63]);
    out->push_back('=');
  }
}

void AppendCurrency(int64_t units, std::string* out) {
  uint64_t mag = units < 0 ? 0 - static_cast<uint64_t>(units) : static_cast<uint64_t>(units);
  char buf[32];
  int n = std::snprintf(buf, sizeof buf, "%s%llu.%04llu", units < 0 ? "-" : "",
                        static_cast<unsigned long long>(mag / 10000),
                        static_cast<unsigned long long>(mag % 10000));
  out->append(buf, static_cast<size_t>(n));
}

Status AppendDecimal(const uint8_t* raw, uint8_t scale, std::string* out) {
  if (scale > 28) return Status::Corrupt("decimal with scale " + std::to_string(scale));
  // Magnitude: four little-endian 32-bit words, most significant first.
  uint32_t w[4];
  for (int k = 0; k < 4; ++k) w[k] = GetU32(raw + 1 + 4 * k);
  char digits[48];
  int nd = 0;
  bool zero = false;
  while (!zero) {
    uint64_t rem = 0;
    zero = true;
    for (int k = 0; k < 4; ++k) {
      uint64_t cur = (rem << 32) | w[k];
      w[k] = static_cast<uint32_t>(cur / 10);
      rem = cur % 10;
      if (w[k]) zero = false;
    }
    digits[nd++] = static_cast<char>('0' + rem);
  }
  while (nd <= scale) digits[nd++] = '0';
  bool negative = raw[0] & 0x80;
  bool all_zero = true;
  for (int i = 0; i < nd; ++i)
    if (digits[i] != '0') all_zero = false;
  if (negative && !all_zero) out->push_back('-');
  for (int i = nd - 1; i >= 0; --i) {
    out->push_back(digits[i]);
    if (i == scale && scale > 0) out->push_back('.');
  }
  return Status::Ok();
}

void AppendGuid(const uint8_t* g, std::string* out) {
  char buf[40];
  int n = std::snprintf(buf, sizeof buf,
                        "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", GetU32(g),
                        GetU16(g + 4), GetU16(g + 6), g[8], g[9], g[10], g[11], g[12], g[13],
                        g[14], g[15]);
  out->append(buf, static_cast<size_t>(n));
}

namespace {
// Days since 1970-01-01 to civil date (proleptic Gregorian).
void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}
constexpr int64_t kDaysFrom1899To1970 = 25569;
constexpr int64_t kMsPerDay = 86400000;
}  // namespace

Status AppendDateTime(double v, std::string* out) {
  // Years 100..9999 are what the platform accepts.
  if (!std::isfinite(v) || v < -657435.0 || v >= 2958466.0)
    return Status::Corrupt("date/time value " + std::to_string(v) + " is out of range");
  double whole = std::trunc(v);
  int64_t day = static_cast<int64_t>(whole);
  int64_t ms = std::llround(std::fabs(v - whole) * kMsPerDay);
  if (ms >= kMsPerDay) {
    ms -= kMsPerDay;
    day += v < 0 ? -1 : 1;
  }
  int64_t y;
  unsigned mo, d;
  CivilFromDays(day - kDaysFrom1899To1970, &y, &mo, &d);
  char buf[48];
  int n = std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lld",
                        static_cast<long long>(y), mo, d, static_cast<long long>(ms / 3600000),
                        static_cast<long long>(ms / 60000 % 60),
                        static_cast<long long>(ms / 1000 % 60));
  out->append(buf, static_cast<size_t>(n));
  if (ms % 1000) {
    n = std::snprintf(buf, sizeof buf, ".%03lld", static_cast<long long>(ms % 1000));
    out->append(buf, static_cast<size_t>(n));
  }
  return Status::Ok();
}

namespace {
template <typename T>
void AppendJsonReal(T v, std::string* out) {
  if (std::isnan(v)) {
    out->append("\"NaN\"");
  } else if (std::isinf(v)) {
    out->append(v > 0 ? "\"Infinity\"" : "\"-Infinity\"");
  } else {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out->append(buf, r.ptr);
  }
}
}  // namespace

void AppendJsonSingle(float v, std::string* out) { AppendJsonReal(v, out); }
void AppendJsonDouble(double v, std::string* out) { AppendJsonReal(v, out); }

Status AppendJsonValue(const Value& v, std::string* out) {
  switch (v.kind) {
    case Value::Kind::kNull: out->append("null"); return Status::Ok();
    case Value::Kind::kBoolean: out->append(v.boolean ? "true" : "false"); return Status::Ok();
    case Value::Kind::kInteger: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v.integer);
      out->append(buf, r.ptr);
      return Status::Ok();
    }
    case Value::Kind::kCurrency:
      out->push_back('"');
      AppendCurrency(v.integer, out);
      out->push_back('"');
      return Status::Ok();
    case Value::Kind::kSingle: AppendJsonSingle(v.single, out); return Status::Ok();
    case Value::Kind::kDouble: AppendJsonDouble(v.real, out); return Status::Ok();
    case Value::Kind::kDateTime:
      out->push_back('"');
      JET_RETURN_IF_ERROR(AppendDateTime(v.real, out));
      out->push_back('"');
      return Status::Ok();
    case Value::Kind::kText: AppendJsonString(v.bytes.data(), v.bytes.size(), out); return Status::Ok();
    case Value::Kind::kBinary:
      out->push_back('"');
      AppendBase64(reinterpret_cast<const uint8_t*>(v.bytes.data()), v.bytes.size(), out);
      out->push_back('"');
      return Status::Ok();
    case Value::Kind::kGuid:
      out->push_back('"');
      AppendGuid(reinterpret_cast<const uint8_t*>(v.bytes.data()), out);
      out->push_back('"');
      return Status::Ok();
    case Value::Kind::kDecimal:
      out->push_back('"');
      JET_RETURN_IF_ERROR(
          AppendDecimal(reinterpret_cast<const uint8_t*>(v.bytes.data()), v.scale, out));
      out->push_back('"');
      return Status::Ok();
  }
  return Status::Ok();
}

}  // namespace jet
