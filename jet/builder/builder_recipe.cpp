#include "jet/builder/builder_recipe.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <set>

#include <nlohmann/json.hpp>

#include "jet/base/text.h"
#include "jet/builder/builder_keys.h"

namespace jet {

namespace {

using Json = nlohmann::json;

// ------------------------------------------------------------ JSON text

constexpr int kMaxDepth = 32;

// Parses strict JSON (RFC 8259: no comments, no trailing commas, no 01, .5 or
// +1). The library keeps the last of a member given twice; a recipe refuses
// it, so the parse watches member names, tracking where it is for the message.
Status ParseJson(const std::string& text, Json* out) {
  struct Level {
    bool array = false;
    size_t index = 0;    // array: the item being read
    std::string member;  // object: the member being read
    std::set<std::string> members;
  };
  std::vector<Level> levels;
  std::string refusal;
  auto where = [&levels] {
    std::string path;
    for (const Level& l : levels) {
      if (l.array) path += "[" + std::to_string(l.index) + "]";
      else path += (path.empty() ? "" : ".") + l.member;
    }
    return path;
  };
  auto watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (depth > kMaxDepth && refusal.empty()) refusal = where() + ": nested too deeply";
    switch (event) {
      case Json::parse_event_t::object_start: levels.emplace_back().array = false; break;
      case Json::parse_event_t::array_start: levels.emplace_back().array = true; break;
      case Json::parse_event_t::key:
        levels.back().member = parsed.get<std::string>();
        if (!levels.back().members.insert(levels.back().member).second && refusal.empty())
          refusal = where() + ": given twice";
        break;
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end: levels.pop_back(); [[fallthrough]];
      case Json::parse_event_t::value:
        if (!levels.empty() && levels.back().array) ++levels.back().index;
        break;
    }
    return true;
  };
  try {
    *out = Json::parse(text, watch, /*allow_exceptions=*/true, /*ignore_comments=*/false);
  } catch (const Json::exception& e) {
    // "[json.exception.parse_error.101] parse error at line 1, column 2: ...": keep from "line".
    std::string why = e.what();
    const size_t at = why.find("line ");
    return Status::InvalidArgument("recipe is not valid JSON: " +
                                   (at == std::string::npos ? why : why.substr(at)));
  }
  if (!refusal.empty()) return Status::InvalidArgument("recipe is not valid JSON: " + refusal);
  return Status::Ok();
}

// ------------------------------------------------------------ recipe

std::string NumberText(double d) {
  char b[32];
  if (d == std::floor(d) && std::fabs(d) < 1e16) std::snprintf(b, sizeof b, "%.0f", d);
  else std::snprintf(b, sizeof b, "%g", d);
  return b;
}

// A value of the recipe and where it sits ("tables[2].columns[0].length"), so
// that every refusal names the member it is about. As*() read the value
// itself; the members' readers take a member's name, leave an absent
// optional member's default alone and refuse a present one of the wrong type.
class Node {
 public:
  static constexpr bool kRequired = true;

  Node(const Json& j, std::string path) : j_(j), path_(std::move(path)) {}

  Status Refuse(const std::string& what) const {
    return Status::InvalidArgument("recipe: " + (path_.empty() ? std::string("top level") : path_) +
                                   ": " + what);
  }

  // An object whose members are all in `known`: a typo is an error, not a default.
  Status AsObject(std::initializer_list<const char*> known) const {
    if (!j_.is_object()) return Refuse("expected an object");
    for (const auto& [name, value] : j_.items()) {
      bool ok = false;
      for (const char* k : known) ok = ok || name == k;
      if (!ok) return Node(value, Path(name)).Refuse("unknown member");
    }
    return Status::Ok();
  }
  static constexpr size_t kAny = SIZE_MAX;
  // An array of min..max items (kAny: no upper bound); `what` names them.
  Status AsArray(size_t min, size_t max, const std::string& what) const {
    if (j_.is_array() && j_.size() >= min && j_.size() <= max) return Status::Ok();
    if (max != kAny)
      return Refuse("expected an array of " + std::to_string(min) + " to " + std::to_string(max) +
                    " " + what);
    if (min > 0) return Refuse("expected an array of at least " + std::to_string(min) + " " + what);
    return Refuse("expected an array of " + what);
  }
  Status AsString(std::string* out) const {
    if (!j_.is_string()) return Refuse("expected a string");
    *out = j_.get<std::string>();
    return Status::Ok();
  }
  Status AsBool(bool* out) const {
    if (!j_.is_boolean()) return Refuse("expected true or false");
    *out = j_.get<bool>();
    return Status::Ok();
  }
  Status AsNumber(double lo, double hi, double* out) const {
    const double d = j_.is_number() ? j_.get<double>() : 0;
    if (!j_.is_number() || !(d >= lo && d <= hi))
      return Refuse("expected a number from " + NumberText(lo) + " to " + NumberText(hi));
    *out = d;
    return Status::Ok();
  }
  template <typename T>
  Status AsWhole(double lo, double hi, T* out) const {
    const double d = j_.is_number() ? j_.get<double>() : 0;
    if (!j_.is_number() || d != std::floor(d) || !(d >= lo && d <= hi))
      return Refuse("expected a whole number from " + NumberText(lo) + " to " + NumberText(hi));
    *out = static_cast<T>(d);
    return Status::Ok();
  }

  bool Has(const char* name) const { return j_.is_object() && j_.contains(name); }
  Node Member(const char* name) const { return Node(j_.at(name), Path(name)); }
  size_t size() const { return j_.size(); }
  Node Item(size_t i) const { return Node(j_.at(i), path_ + "[" + std::to_string(i) + "]"); }

  Status String(const char* name, std::string* out, bool required = false) const {
    if (!Has(name))
      return required ? Refuse(std::string("member \"") + name + "\" is missing") : Status::Ok();
    return Member(name).AsString(out);
  }
  Status Bool(const char* name, bool* out) const {
    return Has(name) ? Member(name).AsBool(out) : Status::Ok();
  }
  Status Number(const char* name, double lo, double hi, double* out) const {
    return Has(name) ? Member(name).AsNumber(lo, hi, out) : Status::Ok();
  }
  template <typename T>
  Status Whole(const char* name, double lo, double hi, T* out) const {
    return Has(name) ? Member(name).AsWhole(lo, hi, out) : Status::Ok();
  }

 private:
  std::string Path(const std::string& name) const {
    return path_.empty() ? name : path_ + "." + name;
  }

  const Json& j_;
  std::string path_;
};

struct TypeName {
  const char* name;
  ColumnType type;
};
constexpr TypeName kTypes[] = {
    {"boolean", ColumnType::kBoolean},   {"byte", ColumnType::kByte},
    {"integer", ColumnType::kInteger},   {"long", ColumnType::kLong},
    {"currency", ColumnType::kCurrency}, {"single", ColumnType::kSingle},
    {"double", ColumnType::kDouble},     {"datetime", ColumnType::kDateTime},
    {"binary", ColumnType::kBinary},     {"text", ColumnType::kText},
    {"ole", ColumnType::kOle},           {"memo", ColumnType::kMemo},
    {"guid", ColumnType::kGuid},         {"decimal", ColumnType::kDecimal},
};

bool ValidName(const std::string& n) {
  if (n.empty() || n.size() > 64) return false;
  for (unsigned char c : n)
    if (!(std::isalnum(c) || c == '_' || c == ' ' || c == '\'')) return false;
  return n.front() != ' ' && n.back() != ' ';
}

bool IsLongValue(ColumnType t) { return t == ColumnType::kMemo || t == ColumnType::kOle; }
bool HasLength(ColumnType t) {
  return t == ColumnType::kText || t == ColumnType::kBinary || IsLongValue(t);
}

// Characters a stored text may hold: Jet 4 every one (UTF-16), Jet 3 those
// of code page 1252.
bool StorableText(JetVersion version, const std::u32string& text) {
  if (version == JetVersion::kJet4) return true;
  uint8_t b;
  for (char32_t c : text)
    if (!UnicodeToWindows1252(c, &b)) return false;
  return true;
}

// The lengths of generated values: min_length, max_length, lengths.
Status ParseValueLengths(const Node& n, RecipeColumn* c) {
  const uint32_t cap = c->type == ColumnType::kText || c->type == ColumnType::kBinary
                           ? c->length
                           : 16u << 20;  // long values up to 16 MB
  if (!HasLength(c->type))
    for (const char* name : {"min_length", "max_length", "lengths"})
      if (n.Has(name))
        return n.Member(name).Refuse("only text, binary, memo and OLE columns have value lengths");
  c->max_length = IsLongValue(c->type) ? 64 : c->length;
  JET_RETURN_IF_ERROR(n.Whole("min_length", 0, cap, &c->min_length));
  JET_RETURN_IF_ERROR(n.Whole("max_length", 0, cap, &c->max_length));
  if (c->min_length > c->max_length) return n.Refuse("min_length above max_length");
  if (n.Has("lengths")) {
    const Node lengths = n.Member("lengths");
    JET_RETURN_IF_ERROR(lengths.AsArray(0, Node::kAny, "whole numbers"));
    for (size_t i = 0; i < lengths.size(); ++i) {
      uint32_t length = 0;
      JET_RETURN_IF_ERROR(lengths.Item(i).AsWhole(0, cap, &length));
      c->lengths.push_back(length);
    }
  }
  return Status::Ok();
}

// The values a text or memo column takes in turn.
Status ParseValues(const Node& n, JetVersion version, RecipeColumn* c) {
  if (!n.Has("values")) return Status::Ok();
  const Node values = n.Member("values");
  if (!(c->type == ColumnType::kText || c->type == ColumnType::kMemo))
    return values.Refuse("only text and memo columns take values");
  JET_RETURN_IF_ERROR(values.AsArray(1, Node::kAny, "strings"));
  for (size_t i = 0; i < values.size(); ++i) {
    const Node item = values.Item(i);
    std::string v;
    JET_RETURN_IF_ERROR(item.AsString(&v));
    std::u32string chars;
    if (!Utf8ToUtf32(v, &chars).ok()) return item.Refuse("expected UTF-8 text");
    if (!StorableText(version, chars))
      return item.Refuse("value \"" + v + "\" holds a character code page 1252 has no byte for");
    if (c->type == ColumnType::kText && chars.size() > c->length)
      return item.Refuse("value \"" + v + "\" is longer than the column");
    c->values.push_back(std::move(v));
  }
  return Status::Ok();
}

Status ParseColumn(const Node& n, JetVersion version, RecipeColumn* c) {
  JET_RETURN_IF_ERROR(
      n.AsObject({"name", "type", "autonumber", "length", "precision", "scale", "nulls", "chars",
                  "min_length", "max_length", "lengths", "values"}));
  JET_RETURN_IF_ERROR(n.String("name", &c->name, Node::kRequired));
  if (!ValidName(c->name))
    return n.Member("name").Refuse("a name is 1 to 64 ASCII letters, digits, spaces, _ or '");
  std::string type;
  JET_RETURN_IF_ERROR(n.String("type", &type, Node::kRequired));
  bool found = false;
  for (const auto& t : kTypes)
    if (type == t.name) {
      c->type = t.type;
      found = true;
    }
  if (!found) return n.Member("type").Refuse("unknown type \"" + type + "\"");
  if (c->type == ColumnType::kDecimal && version == JetVersion::kJet3)
    return n.Member("type").Refuse("Jet 3 has no decimal type");
  JET_RETURN_IF_ERROR(n.Bool("autonumber", &c->autonumber));
  if (c->autonumber && c->type != ColumnType::kLong)
    return n.Member("autonumber").Refuse("only a long column can be an autonumber");
  c->length = c->type == ColumnType::kText ? 50 : c->type == ColumnType::kBinary ? 255 : 0;
  if (n.Has("length") && !(c->type == ColumnType::kText || c->type == ColumnType::kBinary))
    return n.Member("length").Refuse("only text and binary columns have a length");
  JET_RETURN_IF_ERROR(n.Whole("length", 1, 255, &c->length));
  JET_RETURN_IF_ERROR(n.Whole("precision", 1, 28, &c->precision));
  JET_RETURN_IF_ERROR(n.Whole("scale", 0, 28, &c->scale));
  if (c->scale > c->precision) return n.Refuse("scale larger than precision");
  JET_RETURN_IF_ERROR(n.Number("nulls", 0, 1, &c->nulls));
  if (c->autonumber && c->nulls > 0) return n.Member("nulls").Refuse("an autonumber is never null");
  std::string chars = "alnum";
  JET_RETURN_IF_ERROR(n.String("chars", &chars));
  if (chars == "alnum") c->chars = TextChars::kAlnum;
  else if (chars == "ascii") c->chars = TextChars::kAscii;
  else if (chars == "latin1") c->chars = TextChars::kLatin1;
  else return n.Member("chars").Refuse("expected alnum, ascii or latin1");
  JET_RETURN_IF_ERROR(ParseValueLengths(n, c));
  return ParseValues(n, version, c);
}

Status ParseIndex(const Node& n, RecipeIndex* ix) {
  JET_RETURN_IF_ERROR(n.AsObject({"name", "columns", "primary", "unique", "ignore_nulls"}));
  JET_RETURN_IF_ERROR(n.String("name", &ix->name, Node::kRequired));
  if (!ValidName(ix->name))
    return n.Member("name").Refuse("a name is 1 to 64 ASCII letters, digits, spaces, _ or '");
  JET_RETURN_IF_ERROR(n.Bool("primary", &ix->primary));
  JET_RETURN_IF_ERROR(n.Bool("unique", &ix->unique));
  JET_RETURN_IF_ERROR(n.Bool("ignore_nulls", &ix->ignore_nulls));
  if (ix->primary) ix->unique = true;
  const char* const kColumns = "column names (\"-Name\" for descending)";
  if (!n.Has("columns"))
    return n.Refuse("member \"columns\" is missing: it lists 1 to 10 " + std::string(kColumns));
  const Node columns = n.Member("columns");
  JET_RETURN_IF_ERROR(columns.AsArray(1, 10, kColumns));
  for (size_t i = 0; i < columns.size(); ++i) {
    RecipeIndexColumn ic;
    JET_RETURN_IF_ERROR(columns.Item(i).AsString(&ic.name));
    if (!ic.name.empty() && ic.name[0] == '-') {
      ic.ascending = false;
      ic.name.erase(0, 1);
    }
    ix->columns.push_back(ic);
  }
  return Status::Ok();
}

// `n` is the index in the recipe, for the refusal's path.
Status ValidateIndex(JetVersion version, const RecipeTable& t, const RecipeIndex& ix,
                     const Node& n) {
  std::set<std::string> seen;
  for (size_t i = 0; i < ix.columns.size(); ++i) {
    const RecipeIndexColumn& ic = ix.columns[i];
    const Node where = n.Member("columns").Item(i);
    const RecipeColumn* col = nullptr;
    for (const RecipeColumn& c : t.columns)
      if (c.name == ic.name) col = &c;
    if (!col) return where.Refuse("no column \"" + ic.name + "\"");
    if (!seen.insert(ic.name).second)
      return where.Refuse("column \"" + ic.name + "\" listed twice");
    switch (col->type) {
      case ColumnType::kMemo:
      case ColumnType::kOle:
      case ColumnType::kBinary:
      case ColumnType::kDecimal:
        return where.Refuse("column \"" + ic.name +
                            "\": the builder writes no index keys for this type");
      case ColumnType::kText:
        if (col->chars != TextChars::kAlnum)
          return where.Refuse("column \"" + ic.name +
                              "\": generated text of an indexed column holds ASCII letters, digits "
                              "and spaces only (\"chars\": \"alnum\")");
        for (const std::string& v : col->values)
          if (Status s = CheckTextKeyable(FormatFor(version), v); !s.ok())
            return where.Refuse("column \"" + ic.name + "\": value \"" + v + "\": " + s.message());
        break;
      default: break;
    }
    if (ix.primary && col->nulls > 0)
      return where.Refuse("a primary key column is never null; \"" + ic.name + "\" has nulls");
  }
  return Status::Ok();
}

std::string Lower(const std::string& s) {
  std::string lower;
  for (char c : s) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return lower;
}

Status ParseTable(const Node& n, JetVersion version, std::set<std::string>* table_names,
                  RecipeTable* t) {
  JET_RETURN_IF_ERROR(n.AsObject(
      {"name", "rows", "columns", "indexes", "delete", "rewrite_long_values", "comment"}));
  std::string comment;
  JET_RETURN_IF_ERROR(n.String("comment", &comment));
  JET_RETURN_IF_ERROR(n.String("name", &t->name, Node::kRequired));
  if (!ValidName(t->name))
    return n.Member("name").Refuse("a name is 1 to 64 ASCII letters, digits, spaces, _ or '");
  if (Lower(t->name).rfind("msys", 0) == 0)
    return n.Member("name").Refuse("names starting MSys are the system's");
  if (!table_names->insert(Lower(t->name)).second)
    return n.Member("name").Refuse("table \"" + t->name + "\" named twice");
  JET_RETURN_IF_ERROR(n.Whole("rows", 0, 1e9, &t->rows));
  JET_RETURN_IF_ERROR(n.Number("delete", 0, 0.95, &t->delete_share));
  JET_RETURN_IF_ERROR(n.Number("rewrite_long_values", 0, 1, &t->rewrite_share));

  if (!n.Has("columns"))
    return n.Refuse("member \"columns\" is missing: it lists 1 to 200 columns");
  const Node columns = n.Member("columns");
  JET_RETURN_IF_ERROR(columns.AsArray(1, 200, "columns"));
  std::set<std::string> column_names;
  size_t autonumbers = 0;
  for (size_t i = 0; i < columns.size(); ++i) {
    RecipeColumn c;
    JET_RETURN_IF_ERROR(ParseColumn(columns.Item(i), version, &c));
    if (!column_names.insert(Lower(c.name)).second)
      return columns.Item(i).Member("name").Refuse("column \"" + c.name + "\" named twice");
    autonumbers += c.autonumber;
    t->columns.push_back(std::move(c));
  }
  if (autonumbers > 1) return columns.Refuse("more than one autonumber column");

  if (!n.Has("indexes")) return Status::Ok();
  const Node indexes = n.Member("indexes");
  JET_RETURN_IF_ERROR(indexes.AsArray(0, 32, "indexes"));
  std::set<std::string> index_names;
  size_t primaries = 0;
  for (size_t i = 0; i < indexes.size(); ++i) {
    RecipeIndex ix;
    JET_RETURN_IF_ERROR(ParseIndex(indexes.Item(i), &ix));
    if (!index_names.insert(ix.name).second)
      return indexes.Item(i).Member("name").Refuse("index \"" + ix.name + "\" named twice");
    primaries += ix.primary;
    t->indexes.push_back(std::move(ix));
  }
  if (primaries > 1) return indexes.Refuse("more than one primary key");
  for (size_t i = 0; i < t->indexes.size(); ++i)
    JET_RETURN_IF_ERROR(ValidateIndex(version, *t, t->indexes[i], indexes.Item(i)));
  return Status::Ok();
}

}  // namespace

Status ParseRecipe(const std::string& text, JetVersion version, Recipe* out) {
  Json json;
  JET_RETURN_IF_ERROR(ParseJson(text, &json));
  const Node root(json, "");
  Recipe r;
  JET_RETURN_IF_ERROR(root.AsObject({"seed", "interleave", "tables", "comment"}));
  std::string comment;
  JET_RETURN_IF_ERROR(root.String("comment", &comment));
  JET_RETURN_IF_ERROR(root.Whole("seed", 0, 9007199254740991.0, &r.seed));
  JET_RETURN_IF_ERROR(root.Bool("interleave", &r.interleave));
  if (!root.Has("tables")) return root.Refuse("member \"tables\" is missing: it lists the tables");
  const Node tables = root.Member("tables");
  JET_RETURN_IF_ERROR(tables.AsArray(0, 200, "tables"));
  std::set<std::string> table_names;  // lower case: names differing in case only clash
  for (size_t i = 0; i < tables.size(); ++i) {
    RecipeTable t;
    JET_RETURN_IF_ERROR(ParseTable(tables.Item(i), version, &table_names, &t));
    r.tables.push_back(std::move(t));
  }
  *out = std::move(r);
  return Status::Ok();
}

void ScaleRecipe(double factor, Recipe* recipe) {
  for (RecipeTable& t : recipe->tables)
    t.rows = static_cast<uint64_t>(std::llround(static_cast<double>(t.rows) * factor));
}

}  // namespace jet
