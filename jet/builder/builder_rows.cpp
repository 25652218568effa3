#include "jet/builder/builder_rows.h"

#include <algorithm>

#include "jet/base/coding.h"
#include "jet/base/text.h"

namespace jet {

uint64_t Mix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

namespace {

constexpr char kAlnum[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 ";
// Generated dates: days kFirstDate up to (not including) kLastDate.
constexpr int32_t kFirstDate = DayNumber(std::chrono::year{1950} / 1 / 1);
constexpr int32_t kLastDate = DayNumber(std::chrono::year{2049} / 12 / 31);
// Accented letters of Latin-1 (U+00C0..U+00FF but the two signs).
bool Latin1Letter(uint32_t cp) { return cp >= 0xc0 && cp <= 0xff && cp != 0xd7 && cp != 0xf7; }

void GenerateText(Rng& rng, TextChars chars, uint32_t n, std::string* out) {
  out->clear();
  for (uint32_t i = 0; i < n; ++i) {
    switch (chars) {
      case TextChars::kAlnum: out->push_back(kAlnum[rng.Below(sizeof kAlnum - 1)]); break;
      case TextChars::kAscii: out->push_back(static_cast<char>(0x20 + rng.Below(95))); break;
      case TextChars::kLatin1: {
        uint32_t cp;
        if (rng.Below(4) == 0) {
          do cp = static_cast<uint32_t>(0xc0 + rng.Below(64));
          while (!Latin1Letter(cp));
        } else {
          cp = static_cast<uint32_t>(0x20 + rng.Below(95));
        }
        AppendUtf8(cp, out);
        break;
      }
    }
  }
}

// A value of a type of fixed size (and booleans).
void GenerateFixed(Rng& rng, const RecipeColumn& c, Value* v) {
  switch (c.type) {
    case ColumnType::kBoolean:
      v->kind = Value::Kind::kBoolean;
      v->boolean = rng.Next() & 1;
      return;
    case ColumnType::kByte:
      v->kind = Value::Kind::kInteger;
      v->integer = static_cast<int64_t>(rng.Below(256));
      return;
    case ColumnType::kInteger:
      v->kind = Value::Kind::kInteger;
      v->integer = static_cast<int16_t>(rng.Next());
      return;
    case ColumnType::kLong:
      v->kind = Value::Kind::kInteger;
      v->integer = static_cast<int32_t>(rng.Next());
      return;
    case ColumnType::kCurrency:
      v->kind = Value::Kind::kCurrency;
      v->integer = static_cast<int64_t>(rng.Below(2000000000000ull)) - 1000000000000ll;
      return;
    case ColumnType::kSingle:
      v->kind = Value::Kind::kSingle;
      // Halves: their shortest decimal form has no rounding tie.
      v->single = static_cast<float>(static_cast<int64_t>(rng.Below(4000001)) - 2000000) / 2.0f;
      return;
    case ColumnType::kDouble:
      v->kind = Value::Kind::kDouble;
      v->real =
          static_cast<double>(static_cast<int64_t>(rng.Below(2000000000001ull)) - 1000000000000ll) /
          1024.0;
      return;
    case ColumnType::kDateTime:
      // Whole seconds between 1950 and 2049.
      v->kind = Value::Kind::kDateTime;
      v->real = kFirstDate +
                static_cast<double>(rng.Below(static_cast<uint64_t>(kLastDate - kFirstDate))) +
                static_cast<double>(rng.Below(86400)) / 86400.0;
      return;
    case ColumnType::kGuid:
      v->kind = Value::Kind::kGuid;
      v->bytes.resize(16);
      for (auto& b : v->bytes) b = static_cast<char>(rng.Next());
      return;
    case ColumnType::kDecimal: {
      v->kind = Value::Kind::kDecimal;
      v->scale = c.scale;
      uint64_t limit = 1;
      for (int k = 0; k < std::min<int>(c.precision, 18); ++k) limit *= 10;
      uint64_t mag = rng.Below(limit);
      v->bytes.assign(17, '\0');
      uint8_t* p = reinterpret_cast<uint8_t*>(v->bytes.data());
      p[0] = (rng.Next() & 1) && mag ? 0x80 : 0x00;
      PutU32(p + 9, static_cast<uint32_t>(mag >> 32));
      PutU32(p + 13, static_cast<uint32_t>(mag));
      return;
    }
    default: return;
  }
}

// n random bytes.
void GenerateBytes(Rng& rng, uint32_t n, std::string* out) {
  out->resize(n);
  uint64_t word = 0;
  for (uint32_t k = 0; k < n; ++k) {
    if (k % 8 == 0) word = rng.Next();
    (*out)[k] = static_cast<char>(word >> (8 * (k % 8)));
  }
}

}  // namespace

bool RowGenerator::Pick(uint64_t i, uint64_t salt, double share) const {
  if (share <= 0) return false;
  Rng rng(Mix(seed_ ^ Mix(index_ * 7919 + salt) ^ Mix(i)));
  return rng.Unit() < share;
}

uint32_t RowGenerator::Length(Rng& rng, const RecipeColumn& c, uint64_t i) const {
  if (!c.lengths.empty()) return c.lengths[i % c.lengths.size()];
  return static_cast<uint32_t>(c.min_length + rng.Below(uint64_t{c.max_length} - c.min_length + 1));
}

void RowGenerator::Column(uint64_t i, size_t ci, int version, Value* v) const {
  const RecipeColumn& c = t_.columns[ci];
  Rng rng(Mix(seed_ ^ Mix((index_ << 20) + ci) ^ Mix(i * 31 + static_cast<uint64_t>(version))));
  *v = Value();
  if (c.autonumber) {
    v->kind = Value::Kind::kInteger;
    v->integer = static_cast<int64_t>(i + 1);
    return;
  }
  if (c.type != ColumnType::kBoolean && c.nulls > 0 && rng.Unit() < c.nulls) return;
  switch (c.type) {
    case ColumnType::kText:
    case ColumnType::kMemo:
      v->kind = Value::Kind::kText;
      if (!c.values.empty()) {
        v->bytes = c.values[(i + static_cast<uint64_t>(version)) % c.values.size()];
      } else {
        GenerateText(rng, c.chars, Length(rng, c, i), &v->bytes);
      }
      return;
    case ColumnType::kBinary:
    case ColumnType::kOle:
      v->kind = Value::Kind::kBinary;
      GenerateBytes(rng, Length(rng, c, i), &v->bytes);
      return;
    default: GenerateFixed(rng, c, v); return;
  }
}

}  // namespace jet
