// Column values decoded from row fields, and their text forms (JSON Lines
// export: numbers, strings, base64, ISO dates).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "jet/base/status.h"
#include "jet/format/format.h"
#include "jet/format/row.h"
#include "jet/format/table_def.h"

namespace jet {

class Pager;

struct Value {
  enum class Kind : uint8_t {
    kNull,
    kBoolean,
    kInteger,   // byte, integer, long
    kCurrency,  // integer: units of 1/10000
    kSingle,
    kDouble,
    kDateTime,  // real: days since 1899-12-30, time as the fraction's magnitude
    kText,      // bytes: UTF-8
    kBinary,    // bytes: binary and OLE, and the bytes of unknown types
    kGuid,      // bytes: 16 as stored
    kDecimal,   // bytes: 17 as stored (sign byte, magnitude); scale
  };
  Kind kind = Kind::kNull;
  bool boolean = false;
  int64_t integer = 0;
  float single = 0;
  double real = 0;
  uint8_t scale = 0;
  std::string bytes;
};

// Decodes fields of one database; reuses its buffers across calls.
class ValueDecoder {
 public:
  // `database_code_page` is used for Jet 3 text whose column names none.
  ValueDecoder(Pager* pager, uint16_t database_code_page)
      : pager_(pager), code_page_(database_code_page) {}
  // A column of a type this engine does not know is its stored bytes, as
  // kBinary: nothing is read into them. A value with no text form (a date
  // out of range, a decimal of too large a scale) is refused here as it is
  // by the text forms, so whatever decodes can be exported.
  Status Decode(const ColumnDef& col, const Field& field, Value* out);

 private:
  // Text and memo values, as UTF-8.
  Status DecodeText(const ColumnDef& col, const Field& field, Value* out);

  Pager* pager_;
  uint16_t code_page_;
  std::string raw_;
};

// Text forms used by export.
void AppendJsonString(const char* s, size_t n, std::string* out);
void AppendBase64(const uint8_t* p, size_t n, std::string* out);
// "-12.3400"
void AppendCurrency(int64_t units, std::string* out);
// kCorrupt for a decimal scale over 28.
Status CheckDecimalScale(uint8_t scale);
// Magnitude with `scale` decimals, e.g. "-1.50"; refuses what CheckDecimalScale does.
Status AppendDecimal(const uint8_t* raw17, uint8_t scale, std::string* out);
// "{8-4-4-4-12}" upper case.
void AppendGuid(const uint8_t* raw16, std::string* out);
// Date/time values count days from this epoch (day 0); a time of day is the
// fraction's magnitude, before the epoch too (-1.25: 1899-12-29 06:00).
inline constexpr std::chrono::sys_days kDateTimeEpoch{std::chrono::year{1899} / 12 / 30};
// The day number of a date.
constexpr int32_t DayNumber(std::chrono::year_month_day date) {
  return static_cast<int32_t>((std::chrono::sys_days{date} - kDateTimeEpoch).count());
}
// kCorrupt for a date/time outside years 100..9999 or not finite.
Status CheckDateTime(double days);
// "YYYY-MM-DDTHH:MM:SS" plus ".mmm" when the milliseconds are not zero
// (rounded to the millisecond); refuses what CheckDateTime does.
Status AppendDateTime(double days, std::string* out);
// Shortest text that reads back to the same float / double; non-finite
// values as the strings "NaN", "Infinity", "-Infinity".
void AppendJsonSingle(float v, std::string* out);
void AppendJsonDouble(double v, std::string* out);
// The value as plain text, the forms above unquoted (a null appends nothing,
// text its UTF-8, binary and OLE base64, non-finite reals NaN, Infinity,
// -Infinity): what a CSV field holds.
Status AppendValueText(const Value& v, std::string* out);
// The value as JSON.
Status AppendJsonValue(const Value& v, std::string* out);

// A row as the JSON object `jetdb export` prints for it: {"name":value,...},
// members in column order. Each column's name is put in JSON once.
class JsonRow {
 public:
  // The next column, by name (UTF-8).
  void AddColumn(std::string_view name);
  void Begin(std::string* out) const { out->push_back('{'); }
  // The value of the row's `column`-th column, after those before it.
  Status Append(size_t column, const Value& v, std::string* out) const;
  void End(std::string* out) const { out->push_back('}'); }

 private:
  std::vector<std::string> members_;  // "\"name\":" of each column
};

}  // namespace jet
