// Recipes are read strictly: text that is not JSON, a member of the wrong
// type, an unknown or repeated member are refused, the message naming the
// member's path; nothing is skipped or defaulted silently.
#include <gtest/gtest.h>

#include <string>

#include "jet/builder/builder_recipe.h"

namespace {

// A table that parses, to put wrong members beside.
std::string Good(const std::string& name) {
  return R"({"name": ")" + name + R"(", "rows": 1, "columns": [{"name": "Id", "type": "long"}]})";
}

std::string Tables(const std::string& tables) { return R"({"tables": [)" + tables + "]}"; }

TEST(Recipe, RefusesWithTheMembersPath) {
  struct Case {
    std::string json;
    jet::Status::Code code;
    const char* says;  // the path and what is wrong
  } cases[] = {
      // Not JSON as RFC 8259 has it.
      {R"({"seed": 01, "tables": []})", jet::Status::Code::kInvalidArgument,
       "not valid JSON: line 1, column 11"},
      {R"({"seed": .5, "tables": []})", jet::Status::Code::kInvalidArgument, "not valid JSON"},
      {R"({"seed": +1, "tables": []})", jet::Status::Code::kInvalidArgument, "not valid JSON"},
      {R"({"tables": [],})", jet::Status::Code::kInvalidArgument, "not valid JSON"},
      {Tables(Good("T") + ","), jet::Status::Code::kInvalidArgument, "not valid JSON"},
      {"{\"tables\": [] // none\n}", jet::Status::Code::kInvalidArgument, "not valid JSON"},
      {"", jet::Status::Code::kInvalidArgument, "not valid JSON"},
      {R"({"tables": []} {})", jet::Status::Code::kInvalidArgument, "not valid JSON"},
      {"{\"comment\": \"caff\xe8\", \"tables\": []}", jet::Status::Code::kInvalidArgument,
       "not valid JSON"},  // Latin-1, not UTF-8
      {Tables(Good("T") + R"(, {"name": "U", "rows": 1, "rows": 2, "columns": []})"),
       jet::Status::Code::kInvalidArgument, "tables[1].rows: given twice"},
      {R"({"comment": )" + std::string(40, '[') + std::string(40, ']') + R"(, "tables": []})",
       jet::Status::Code::kInvalidArgument, "comment[0][0]"},
      // A member of the wrong type, where the old reader skipped it.
      {Tables(Good("T") + "," + Good("U") +
              R"(, {"name": "V", "columns": [{"name": "A", "type": "text", "length": "20"}]})"),
       jet::Status::Code::kInvalidArgument,
       "tables[2].columns[0].length: expected a whole number from 1 to 255"},
      {Tables(
           R"({"name": "T", "columns": [{"name": "A", "type": "long"}], "indexes": {"name": "I"}})"),
       jet::Status::Code::kInvalidArgument,
       "tables[0].indexes: expected an array of 0 to 32 indexes"},
      {Tables(R"({"name": "T", "columns": [{"name": "M", "type": "memo", "lengths": 10}]})"),
       jet::Status::Code::kInvalidArgument,
       "tables[0].columns[0].lengths: expected an array of whole numbers"},
      {Tables(R"({"name": "T", "columns": [{"name": "M", "type": "memo", "lengths": [10, 2.5]}]})"),
       jet::Status::Code::kInvalidArgument,
       "tables[0].columns[0].lengths[1]: expected a whole number"},
      {Tables(R"({"name": "T", "columns": [{"name": "M", "type": "memo", "values": ["a", 1]}]})"),
       jet::Status::Code::kInvalidArgument, "tables[0].columns[0].values[1]: expected a string"},
      {Tables(R"({"name": "T", "columns": [{"name": "A", "type": "long"}],
                  "indexes": [{"name": "I", "columns": ["A"], "unique": "yes"}]})"),
       jet::Status::Code::kInvalidArgument, "tables[0].indexes[0].unique: expected true or false"},
      {R"({"interleave": 1, "tables": []})", jet::Status::Code::kInvalidArgument,
       "interleave: expected true or false"},
      {R"({"comment": 7, "tables": []})", jet::Status::Code::kInvalidArgument,
       "comment: expected a string"},
      {R"({"seed": 1.5, "tables": []})", jet::Status::Code::kInvalidArgument,
       "seed: expected a whole number"},
      {R"({"seed": -1, "tables": []})", jet::Status::Code::kInvalidArgument,
       "seed: expected a whole number"},
      {Tables(R"({"name": "T", "delete": 1, "columns": [{"name": "A", "type": "long"}]})"),
       jet::Status::Code::kInvalidArgument, "tables[0].delete: expected a number from 0 to 0.95"},
      {Tables(R"({"name": "T", "columns": ["Id"]})"), jet::Status::Code::kInvalidArgument,
       "tables[0].columns[0]: expected an object"},
      {R"([])", jet::Status::Code::kInvalidArgument, "top level: expected an object"},
      {R"({"tables": {}})", jet::Status::Code::kInvalidArgument, "tables: expected an array"},
      // Unknown and missing members.
      {R"({"tabels": []})", jet::Status::Code::kInvalidArgument, "tabels: unknown member"},
      {Tables(R"({"name": "T", "rows": 1, "colums": []})"), jet::Status::Code::kInvalidArgument,
       "tables[0].colums: unknown member"},
      {Tables(R"({"name": "T", "columns": [{"name": "A", "type": "long", "nullable": true}]})"),
       jet::Status::Code::kInvalidArgument, "tables[0].columns[0].nullable: unknown member"},
      {Tables(R"({"rows": 1, "columns": []})"), jet::Status::Code::kInvalidArgument,
       "tables[0]: member \"name\" is missing"},
      {"{}", jet::Status::Code::kInvalidArgument, "top level: member \"tables\" is missing"},
      // What the builder does not make, at the member that asks for it.
      {Tables(R"({"name": "T", "columns": [{"name": "A", "type": "money"}]})"),
       jet::Status::Code::kInvalidArgument, "tables[0].columns[0].type: unknown type \"money\""},
      {Tables(
           R"({"name": "T", "columns": [{"name": "A", "type": "long"}, {"name": "M", "type": "memo"}],
                  "indexes": [{"name": "I", "columns": ["A", "M"]}]})"),
       jet::Status::Code::kInvalidArgument,
       "tables[0].indexes[0].columns[1]: column \"M\": the builder writes no"},
      {Tables(Good("T") + "," + Good("t")), jet::Status::Code::kInvalidArgument,
       "tables[1].name: table \"t\" named twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    jet::Recipe recipe;
    const jet::Status s = jet::ParseRecipe(c.json, jet::JetVersion::kJet4, &recipe);
    EXPECT_EQ(s.code(), c.code) << jet::CodeName(s.code());
    EXPECT_NE(s.message().find(c.says), std::string::npos) << s.message();
  }
}

TEST(Recipe, ReadsEveryMember) {
  const std::string json =
      R"({"comment": "all", "seed": 9007199254740991, "interleave": true, "tables": [
    {"name": "T", "rows": 1e3, "delete": 0.5, "rewrite_long_values": 0.25, "comment": "one",
     "columns": [{"name": "Id", "type": "long", "autonumber": true},
                 {"name": "N", "type": "text", "length": 9, "chars": "latin1", "min_length": 2, "max_length": 8,
                  "nulls": 0.5, "lengths": [3, 4], "values": ["caff\u00e8"]},
                 {"name": "D", "type": "decimal", "precision": 10, "scale": 2}],
     "indexes": [{"name": "PK", "columns": ["Id"], "primary": true},
                 {"name": "ByD", "columns": ["-Id"], "ignore_nulls": true}]}]})";
  jet::Recipe r;
  ASSERT_TRUE(jet::ParseRecipe(json, jet::JetVersion::kJet4, &r).ok());
  EXPECT_EQ(r.seed, 9007199254740991u);
  EXPECT_TRUE(r.interleave);
  ASSERT_EQ(r.tables.size(), 1u);
  const jet::RecipeTable& t = r.tables[0];
  EXPECT_EQ(t.rows, 1000u);
  EXPECT_EQ(t.delete_share, 0.5);
  EXPECT_EQ(t.rewrite_share, 0.25);
  ASSERT_EQ(t.columns.size(), 3u);
  EXPECT_TRUE(t.columns[0].autonumber);
  const jet::RecipeColumn& n = t.columns[1];
  EXPECT_EQ(n.length, 9);
  EXPECT_EQ(n.chars, jet::TextChars::kLatin1);
  EXPECT_EQ(n.min_length, 2u);
  EXPECT_EQ(n.max_length, 8u);
  EXPECT_EQ(n.nulls, 0.5);
  EXPECT_EQ(n.lengths, (std::vector<uint32_t>{3, 4}));
  EXPECT_EQ(n.values, (std::vector<std::string>{"caff\xc3\xa8"}));
  EXPECT_EQ(t.columns[2].precision, 10);
  EXPECT_EQ(t.columns[2].scale, 2);
  ASSERT_EQ(t.indexes.size(), 2u);
  EXPECT_TRUE(t.indexes[0].primary && t.indexes[0].unique);
  EXPECT_FALSE(t.indexes[1].columns[0].ascending);
  EXPECT_TRUE(t.indexes[1].ignore_nulls);
}

}  // namespace
