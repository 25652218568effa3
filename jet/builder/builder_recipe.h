// The recipe of a database the builder makes: its tables, their columns and
// indexes, how many rows, and how use has fragmented it. Written as JSON
// (see tests/recipes/README.md).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "jet/base/status.h"
#include "jet/format/format.h"

namespace jet {

// Characters generated text is drawn from.
enum class TextChars : uint8_t {
  kAlnum,   // ASCII letters, digits and space: what a text index may hold
  kAscii,   // printable ASCII
  kLatin1,  // printable ASCII and accented Latin-1 letters
};

struct RecipeColumn {
  std::string name;
  ColumnType type = ColumnType::kLong;
  bool autonumber = false;  // long only: 1, 2, 3... in insertion order
  uint16_t length = 0;      // text: characters (1..255); binary: bytes (1..255)
  uint8_t precision = 18;   // decimal
  uint8_t scale = 0;        // decimal
  double nulls = 0;         // share of null values
  TextChars chars = TextChars::kAlnum;
  uint32_t min_length = 0;          // generated text, memo, binary and OLE lengths
  uint32_t max_length = 0;          // (0: the column's length, or 64 for memo/OLE)
  std::vector<uint32_t> lengths;    // memo/OLE/text/binary: lengths taken in turn
  std::vector<std::string> values;  // text/memo: values taken in turn (UTF-8)
};

struct RecipeIndexColumn {
  std::string name;
  bool ascending = true;
};

struct RecipeIndex {
  std::string name;
  std::vector<RecipeIndexColumn> columns;
  bool primary = false;
  bool unique = false;
  bool ignore_nulls = false;
};

struct RecipeTable {
  std::string name;
  uint64_t rows = 0;
  std::vector<RecipeColumn> columns;
  std::vector<RecipeIndex> indexes;
  double delete_share = 0;   // rows deleted after they were written
  double rewrite_share = 0;  // rows whose long values were rewritten
};

struct Recipe {
  uint64_t seed = 1;
  bool interleave = false;  // tables grow in turns, their pages mixed
  // Not in the JSON: the same live rows written densely, without deleted
  // rows, rewrites or turns (what a compaction should come close to).
  bool unfragmented = false;
  std::vector<RecipeTable> tables;
};

// Parses and validates a recipe for `version`. kInvalidArgument with the
// reason when the recipe asks for something the builder does not make (an
// index on a memo column, a value whose text key cannot be computed, ...) or
// a member that is unknown, of the wrong type or out of range, the message
// naming its path ("recipe: tables[2].columns[0].length: expected a whole
// number from 1 to 255"), and when the text is not strict JSON (no
// comments, trailing commas, 01, .5 or +1; no member given twice).
Status ParseRecipe(const std::string& json, JetVersion version, Recipe* out);

// Multiplies every table's row count (bench sizes).
void ScaleRecipe(double factor, Recipe* recipe);

}  // namespace jet
