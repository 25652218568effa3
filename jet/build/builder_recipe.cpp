#include "jet/build/builder_recipe.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>

namespace jet {

namespace {

// ------------------------------------------------------------ JSON values

struct Json {
  enum class Kind : uint8_t { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<Json> items;
  // An object's members: names and values side by side (a vector of pairs
  // would need Json complete here).
  std::vector<std::string> member_names;
  std::vector<Json> member_values;

  const Json* Find(const std::string& key) const {
    for (size_t i = 0; i < member_names.size(); ++i)
      if (member_names[i] == key) return &member_values[i];
    return nullptr;
  }
};

constexpr size_t kMaxDepth = 32;

class JsonParser {
 public:
  explicit JsonParser(const std::string& s) : s_(s) {}

  Status Parse(Json* out) {
    JET_RETURN_IF_ERROR(Value(out, 0));
    Skip();
    if (pos_ != s_.size()) return Error("text after the recipe");
    return Status::Ok();
  }

 private:
  Status Error(const std::string& what) const {
    size_t line = 1;
    for (size_t i = 0; i < pos_ && i < s_.size(); ++i) line += s_[i] == '\n';
    return Status::Corrupt("recipe is not valid JSON at line " + std::to_string(line) + ": " + what);
  }
  void Skip() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\n' || s_[pos_] == '\r' ||
                                s_[pos_] == '\t'))
      ++pos_;
  }
  bool Take(const char* word) {
    size_t n = std::char_traits<char>::length(word);
    if (s_.compare(pos_, n, word) != 0) return false;
    pos_ += n;
    return true;
  }

  Status Value(Json* out, size_t depth) {
    if (depth > kMaxDepth) return Error("nested too deeply");
    Skip();
    if (pos_ >= s_.size()) return Error("unexpected end");
    char c = s_[pos_];
    if (c == '{') return Object(out, depth);
    if (c == '[') return Array(out, depth);
    if (c == '"') {
      out->kind = Json::Kind::kString;
      return String(&out->text);
    }
    if (Take("true")) {
      out->kind = Json::Kind::kBool;
      out->boolean = true;
      return Status::Ok();
    }
    if (Take("false")) {
      out->kind = Json::Kind::kBool;
      return Status::Ok();
    }
    if (Take("null")) return Status::Ok();
    return Number(out);
  }

  Status Number(Json* out) {
    size_t start = pos_;
    if (pos_ < s_.size() && s_[pos_] == '-') ++pos_;
    while (pos_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[pos_])) ||
                                s_[pos_] == '.' || s_[pos_] == 'e' || s_[pos_] == 'E' ||
                                s_[pos_] == '+' || s_[pos_] == '-'))
      ++pos_;
    if (start == pos_) return Error("unexpected character");
    std::string t = s_.substr(start, pos_ - start);
    char* end = nullptr;
    out->number = std::strtod(t.c_str(), &end);
    if (end != t.c_str() + t.size() || !std::isfinite(out->number)) return Error("bad number " + t);
    out->kind = Json::Kind::kNumber;
    return Status::Ok();
  }

  Status Hex4(uint32_t* v) {
    if (pos_ + 4 > s_.size()) return Error("short \\u escape");
    *v = 0;
    for (int i = 0; i < 4; ++i) {
      char c = s_[pos_++];
      *v <<= 4;
      if (c >= '0' && c <= '9') *v |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') *v |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') *v |= static_cast<uint32_t>(c - 'A' + 10);
      else return Error("bad \\u escape");
    }
    return Status::Ok();
  }

  static void PutUtf8(uint32_t cp, std::string* out) {
    if (cp < 0x80) {
      out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out->push_back(static_cast<char>(0xc0 | (cp >> 6)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else if (cp < 0x10000) {
      out->push_back(static_cast<char>(0xe0 | (cp >> 12)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else {
      out->push_back(static_cast<char>(0xf0 | (cp >> 18)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    }
  }

  Status String(std::string* out) {
    ++pos_;  // opening quote
    out->clear();
    while (pos_ < s_.size() && s_[pos_] != '"') {
      char c = s_[pos_++];
      if (static_cast<unsigned char>(c) < 0x20) return Error("control character in a string");
      if (c != '\\') {
        out->push_back(c);
        continue;
      }
      if (pos_ >= s_.size()) break;
      char e = s_[pos_++];
      switch (e) {
        case '"': case '\\': case '/': out->push_back(e); break;
        case 'b': out->push_back('\b'); break;
        case 'f': out->push_back('\f'); break;
        case 'n': out->push_back('\n'); break;
        case 'r': out->push_back('\r'); break;
        case 't': out->push_back('\t'); break;
        case 'u': {
          uint32_t cp = 0;
          JET_RETURN_IF_ERROR(Hex4(&cp));
          if (cp >= 0xd800 && cp < 0xdc00 && s_.compare(pos_, 2, "\\u") == 0) {
            pos_ += 2;
            uint32_t lo = 0;
            JET_RETURN_IF_ERROR(Hex4(&lo));
            if (lo < 0xdc00 || lo >= 0xe000) return Error("unpaired surrogate");
            cp = 0x10000 + ((cp - 0xd800) << 10) + (lo - 0xdc00);
          } else if (cp >= 0xd800 && cp < 0xe000) {
            return Error("unpaired surrogate");
          }
          PutUtf8(cp, out);
          break;
        }
        default: return Error("bad escape");
      }
    }
    if (pos_ >= s_.size()) return Error("unterminated string");
    ++pos_;
    return Status::Ok();
  }

  Status Array(Json* out, size_t depth) {
    ++pos_;
    out->kind = Json::Kind::kArray;
    Skip();
    if (pos_ < s_.size() && s_[pos_] == ']') {
      ++pos_;
      return Status::Ok();
    }
    for (;;) {
      Json item;
      JET_RETURN_IF_ERROR(Value(&item, depth + 1));
      out->items.push_back(std::move(item));
      Skip();
      if (pos_ < s_.size() && s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < s_.size() && s_[pos_] == ']') {
        ++pos_;
        return Status::Ok();
      }
      return Error("expected , or ]");
    }
  }

  Status Object(Json* out, size_t depth) {
    ++pos_;
    out->kind = Json::Kind::kObject;
    Skip();
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      return Status::Ok();
    }
    for (;;) {
      Skip();
      if (pos_ >= s_.size() || s_[pos_] != '"') return Error("expected a member name");
      std::string key;
      JET_RETURN_IF_ERROR(String(&key));
      if (out->Find(key)) return Error("member \"" + key + "\" given twice");
      Skip();
      if (pos_ >= s_.size() || s_[pos_] != ':') return Error("expected :");
      ++pos_;
      Json value;
      JET_RETURN_IF_ERROR(Value(&value, depth + 1));
      out->member_names.push_back(std::move(key));
      out->member_values.push_back(std::move(value));
      Skip();
      if (pos_ < s_.size() && s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < s_.size() && s_[pos_] == '}') {
        ++pos_;
        return Status::Ok();
      }
      return Error("expected , or }");
    }
  }

  const std::string& s_;
  size_t pos_ = 0;
};

// ------------------------------------------------------------ recipe

Status Refuse(const std::string& where, const std::string& what) {
  return Status::Unsupported("recipe: " + where + ": " + what);
}

// Reads members of one object, refusing unknown ones (typos are errors).
class Members {
 public:
  Members(const Json& j, std::string where) : j_(j), where_(std::move(where)) {}

  Status Check(std::initializer_list<const char*> known) const {
    if (j_.kind != Json::Kind::kObject) return Refuse(where_, "expected an object");
    for (const std::string& name : j_.member_names) {
      bool ok = false;
      for (const char* k : known) ok = ok || name == k;
      if (!ok) return Refuse(where_, "unknown member \"" + name + "\"");
    }
    return Status::Ok();
  }
  Status String(const char* key, bool required, std::string* out) const {
    const Json* v = j_.Find(key);
    if (!v) return required ? Refuse(where_, std::string("\"") + key + "\" is missing") : Status::Ok();
    if (v->kind != Json::Kind::kString) return Refuse(where_, std::string("\"") + key + "\" must be a string");
    *out = v->text;
    return Status::Ok();
  }
  Status Bool(const char* key, bool* out) const {
    const Json* v = j_.Find(key);
    if (!v) return Status::Ok();
    if (v->kind != Json::Kind::kBool) return Refuse(where_, std::string("\"") + key + "\" must be true or false");
    *out = v->boolean;
    return Status::Ok();
  }
  Status Number(const char* key, double lo, double hi, double* out) const {
    const Json* v = j_.Find(key);
    if (!v) return Status::Ok();
    if (v->kind != Json::Kind::kNumber || v->number < lo || v->number > hi)
      return Refuse(where_, std::string("\"") + key + "\" must be a number from " + Text(lo) +
                                " to " + Text(hi));
    *out = v->number;
    return Status::Ok();
  }
  template <typename T>
  Status Integer(const char* key, double lo, double hi, T* out) const {
    double d = static_cast<double>(*out);
    JET_RETURN_IF_ERROR(Number(key, lo, hi, &d));
    if (d != std::floor(d)) return Refuse(where_, std::string("\"") + key + "\" must be a whole number");
    *out = static_cast<T>(d);
    return Status::Ok();
  }
  const Json* Array(const char* key) const {
    const Json* v = j_.Find(key);
    return v && v->kind == Json::Kind::kArray ? v : nullptr;
  }
  bool Has(const char* key) const { return j_.Find(key) != nullptr; }
  const std::string& where() const { return where_; }

 private:
  static std::string Text(double d) {
    char b[32];
    std::snprintf(b, sizeof b, "%g", d);
    return b;
  }
  const Json& j_;
  std::string where_;
};

struct TypeName {
  const char* name;
  ColumnType type;
};
constexpr TypeName kTypes[] = {
    {"boolean", ColumnType::kBoolean}, {"byte", ColumnType::kByte},
    {"integer", ColumnType::kInteger}, {"long", ColumnType::kLong},
    {"currency", ColumnType::kCurrency}, {"single", ColumnType::kSingle},
    {"double", ColumnType::kDouble}, {"datetime", ColumnType::kDateTime},
    {"binary", ColumnType::kBinary}, {"text", ColumnType::kText},
    {"ole", ColumnType::kOle}, {"memo", ColumnType::kMemo},
    {"guid", ColumnType::kGuid}, {"decimal", ColumnType::kDecimal},
};

bool ValidName(const std::string& n) {
  if (n.empty() || n.size() > 64) return false;
  for (unsigned char c : n)
    if (!(std::isalnum(c) || c == '_' || c == ' ')) return false;
  return n.front() != ' ' && n.back() != ' ';
}

bool IsLongValue(ColumnType t) { return t == ColumnType::kMemo || t == ColumnType::kOle; }
bool HasLength(ColumnType t) {
  return t == ColumnType::kText || t == ColumnType::kBinary || IsLongValue(t);
}

// Characters a Jet 3 (code page 1252) or Jet 4 text may hold here: every
// code point up to U+00FF but the C1 controls (no code page table needed).
bool Latin1Text(const std::string& s) {
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) continue;
    if ((c == 0xc2 || c == 0xc3) && i + 1 < s.size()) {
      unsigned char d = static_cast<unsigned char>(s[i + 1]);
      uint32_t cp = ((c & 0x1fu) << 6) | (d & 0x3fu);
      if ((d & 0xc0) != 0x80 || cp < 0xa0) return false;
      ++i;
      continue;
    }
    return false;
  }
  return true;
}

Status ParseColumn(const Json& j, JetVersion version, const std::string& table, RecipeColumn* c) {
  Members m(j, "table " + table + ": a column");
  JET_RETURN_IF_ERROR(m.Check({"name", "type", "autonumber", "length", "precision", "scale",
                               "nulls", "chars", "min_length", "max_length", "lengths",
                               "values"}));
  JET_RETURN_IF_ERROR(m.String("name", true, &c->name));
  Members mc(j, "table " + table + ": column " + c->name);
  if (!ValidName(c->name))
    return Refuse(mc.where(), "a name is 1 to 64 ASCII letters, digits, spaces or _");
  std::string type;
  JET_RETURN_IF_ERROR(mc.String("type", true, &type));
  bool found = false;
  for (const auto& t : kTypes)
    if (type == t.name) {
      c->type = t.type;
      found = true;
    }
  if (!found) return Refuse(mc.where(), "unknown type \"" + type + "\"");
  if (c->type == ColumnType::kDecimal && version == JetVersion::kJet3)
    return Refuse(mc.where(), "Jet 3 has no decimal type");
  JET_RETURN_IF_ERROR(mc.Bool("autonumber", &c->autonumber));
  if (c->autonumber && c->type != ColumnType::kLong)
    return Refuse(mc.where(), "only a long column can be an autonumber");
  c->length = c->type == ColumnType::kText ? 50 : c->type == ColumnType::kBinary ? 255 : 0;
  if (mc.Has("length") && !(c->type == ColumnType::kText || c->type == ColumnType::kBinary))
    return Refuse(mc.where(), "only text and binary columns have a length");
  JET_RETURN_IF_ERROR(mc.Integer("length", 1, 255, &c->length));
  JET_RETURN_IF_ERROR(mc.Integer("precision", 1, 28, &c->precision));
  JET_RETURN_IF_ERROR(mc.Integer("scale", 0, 28, &c->scale));
  if (c->scale > c->precision) return Refuse(mc.where(), "scale larger than precision");
  JET_RETURN_IF_ERROR(mc.Number("nulls", 0, 1, &c->nulls));
  if (c->autonumber && c->nulls > 0) return Refuse(mc.where(), "an autonumber is never null");
  std::string chars = "alnum";
  JET_RETURN_IF_ERROR(mc.String("chars", false, &chars));
  if (chars == "alnum") c->chars = TextChars::kAlnum;
  else if (chars == "ascii") c->chars = TextChars::kAscii;
  else if (chars == "latin1") c->chars = TextChars::kLatin1;
  else return Refuse(mc.where(), "\"chars\" is alnum, ascii or latin1");
  const uint32_t cap = c->type == ColumnType::kText || c->type == ColumnType::kBinary
                           ? c->length
                           : 16u << 20;  // long values up to 16 MB
  if ((mc.Has("min_length") || mc.Has("max_length") || m.Array("lengths")) && !HasLength(c->type))
    return Refuse(mc.where(), "only text, binary, memo and OLE columns have value lengths");
  c->max_length = IsLongValue(c->type) ? 64 : c->length;
  JET_RETURN_IF_ERROR(mc.Integer("min_length", 0, cap, &c->min_length));
  JET_RETURN_IF_ERROR(mc.Integer("max_length", 0, cap, &c->max_length));
  if (c->min_length > c->max_length) return Refuse(mc.where(), "min_length above max_length");
  if (const Json* a = m.Array("lengths")) {
    for (const Json& v : a->items) {
      if (v.kind != Json::Kind::kNumber || v.number < 0 || v.number > cap || v.number != std::floor(v.number))
        return Refuse(mc.where(), "\"lengths\" holds whole numbers from 0 to " + std::to_string(cap));
      c->lengths.push_back(static_cast<uint32_t>(v.number));
    }
  }
  if (const Json* a = m.Array("values")) {
    if (!(c->type == ColumnType::kText || c->type == ColumnType::kMemo))
      return Refuse(mc.where(), "only text and memo columns take \"values\"");
    for (const Json& v : a->items) {
      if (v.kind != Json::Kind::kString) return Refuse(mc.where(), "\"values\" holds strings");
      if (!Latin1Text(v.text))
        return Refuse(mc.where(), "value \"" + v.text +
                                      "\" holds a character outside Latin-1 (U+00A0..U+00FF and ASCII)");
      size_t chars_n = 0;
      for (unsigned char ch : v.text) chars_n += (ch & 0xc0) != 0x80;
      if (c->type == ColumnType::kText && chars_n > c->length)
        return Refuse(mc.where(), "value \"" + v.text + "\" is longer than the column");
      c->values.push_back(v.text);
    }
    if (c->values.empty()) return Refuse(mc.where(), "\"values\" is empty");
  }
  return Status::Ok();
}

Status ParseIndex(const Json& j, RecipeTable* t, RecipeIndex* ix) {
  Members m(j, "table " + t->name + ": an index");
  JET_RETURN_IF_ERROR(m.Check({"name", "columns", "primary", "unique", "ignore_nulls"}));
  JET_RETURN_IF_ERROR(m.String("name", true, &ix->name));
  Members mi(j, "table " + t->name + ": index " + ix->name);
  if (!ValidName(ix->name)) return Refuse(mi.where(), "bad index name");
  JET_RETURN_IF_ERROR(mi.Bool("primary", &ix->primary));
  JET_RETURN_IF_ERROR(mi.Bool("unique", &ix->unique));
  JET_RETURN_IF_ERROR(mi.Bool("ignore_nulls", &ix->ignore_nulls));
  if (ix->primary) ix->unique = true;
  const Json* cols = m.Array("columns");
  if (!cols || cols->items.empty() || cols->items.size() > 10)
    return Refuse(mi.where(), "\"columns\" lists 1 to 10 column names (\"-Name\" for descending)");
  for (const Json& c : cols->items) {
    if (c.kind != Json::Kind::kString) return Refuse(mi.where(), "column names are strings");
    RecipeIndexColumn ic;
    ic.name = c.text;
    if (!ic.name.empty() && ic.name[0] == '-') {
      ic.ascending = false;
      ic.name.erase(0, 1);
    }
    ix->columns.push_back(ic);
  }
  return Status::Ok();
}

Status ValidateIndex(JetVersion version, const RecipeTable& t, const RecipeIndex& ix) {
  const std::string where = "table " + t.name + ": index " + ix.name;
  std::set<std::string> seen;
  for (const RecipeIndexColumn& ic : ix.columns) {
    const RecipeColumn* col = nullptr;
    for (const RecipeColumn& c : t.columns)
      if (c.name == ic.name) col = &c;
    if (!col) return Refuse(where, "no column \"" + ic.name + "\"");
    if (!seen.insert(ic.name).second) return Refuse(where, "column \"" + ic.name + "\" listed twice");
    switch (col->type) {
      case ColumnType::kMemo: case ColumnType::kOle: case ColumnType::kBinary:
      case ColumnType::kDecimal:
        return Refuse(where, "column \"" + ic.name + "\": the builder writes no index keys for this type");
      case ColumnType::kText:
        if (version == JetVersion::kJet3)
          return Refuse(where, "column \"" + ic.name +
                                   "\": text index keys are written for Jet 4 only (its general sort order)");
        if (col->chars != TextChars::kAlnum)
          return Refuse(where, "column \"" + ic.name +
                                   "\": an indexed text column holds ASCII letters, digits and spaces only "
                                   "(\"chars\": \"alnum\")");
        for (const std::string& v : col->values)
          if (!IsIndexableText(v))
            return Refuse(where, "column \"" + ic.name + "\": value \"" + v +
                                     "\" has characters other than ASCII letters, digits and space");
        break;
      default: break;
    }
    if (ix.primary && col->nulls > 0)
      return Refuse(where, "a primary key column is never null; \"" + ic.name + "\" has nulls");
  }
  return Status::Ok();
}

}  // namespace

bool IsIndexableText(const std::string& s) {
  for (unsigned char c : s)
    if (!(std::isalnum(c) || c == ' ') || c >= 0x80) return false;
  return true;
}

Status ParseRecipe(const std::string& text, JetVersion version, Recipe* out) {
  Json root;
  JET_RETURN_IF_ERROR(JsonParser(text).Parse(&root));
  Recipe r;
  Members m(root, "top level");
  JET_RETURN_IF_ERROR(m.Check({"seed", "interleave", "tables", "comment"}));
  JET_RETURN_IF_ERROR(m.Integer("seed", 0, 9007199254740991.0, &r.seed));
  JET_RETURN_IF_ERROR(m.Bool("interleave", &r.interleave));
  const Json* tables = m.Array("tables");
  if (!tables) return Refuse("top level", "\"tables\" must be a list");
  std::set<std::string> names;
  for (const Json& tj : tables->items) {
    RecipeTable t;
    Members mt(tj, "a table");
    JET_RETURN_IF_ERROR(mt.Check({"name", "rows", "columns", "indexes", "delete",
                                  "rewrite_long_values", "comment"}));
    JET_RETURN_IF_ERROR(mt.String("name", true, &t.name));
    if (!ValidName(t.name)) return Refuse("table " + t.name, "bad table name");
    std::string lower;
    for (char c : t.name) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (lower.rfind("msys", 0) == 0) return Refuse("table " + t.name, "names starting MSys are the system's");
    if (!names.insert(lower).second) return Refuse("table " + t.name, "named twice");
    Members mtn(tj, "table " + t.name);
    JET_RETURN_IF_ERROR(mtn.Integer("rows", 0, 1e9, &t.rows));
    JET_RETURN_IF_ERROR(mtn.Number("delete", 0, 0.95, &t.delete_share));
    JET_RETURN_IF_ERROR(mtn.Number("rewrite_long_values", 0, 1, &t.rewrite_share));
    const Json* cols = mt.Array("columns");
    if (!cols || cols->items.empty() || cols->items.size() > 200)
      return Refuse("table " + t.name, "\"columns\" lists 1 to 200 columns");
    std::set<std::string> cnames;
    size_t autonumbers = 0;
    for (const Json& cj : cols->items) {
      RecipeColumn c;
      JET_RETURN_IF_ERROR(ParseColumn(cj, version, t.name, &c));
      std::string cl;
      for (char ch : c.name) cl.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(ch))));
      if (!cnames.insert(cl).second) return Refuse("table " + t.name, "column " + c.name + " named twice");
      autonumbers += c.autonumber;
      t.columns.push_back(std::move(c));
    }
    if (autonumbers > 1) return Refuse("table " + t.name, "more than one autonumber column");
    if (const Json* ixs = mt.Array("indexes")) {
      std::set<std::string> inames;
      size_t primaries = 0;
      for (const Json& ij : ixs->items) {
        RecipeIndex ix;
        JET_RETURN_IF_ERROR(ParseIndex(ij, &t, &ix));
        if (!inames.insert(ix.name).second) return Refuse("table " + t.name, "index " + ix.name + " named twice");
        primaries += ix.primary;
        t.indexes.push_back(std::move(ix));
      }
      if (primaries > 1) return Refuse("table " + t.name, "more than one primary key");
      if (t.indexes.size() > 32) return Refuse("table " + t.name, "more than 32 indexes");
    }
    for (const RecipeIndex& ix : t.indexes) JET_RETURN_IF_ERROR(ValidateIndex(version, t, ix));
    r.tables.push_back(std::move(t));
  }
  if (r.tables.size() > 200) return Refuse("top level", "more than 200 tables");
  *out = std::move(r);
  return Status::Ok();
}

void ScaleRecipe(double factor, Recipe* recipe) {
  for (RecipeTable& t : recipe->tables)
    t.rows = static_cast<uint64_t>(std::llround(static_cast<double>(t.rows) * factor));
}

}  // namespace jet
