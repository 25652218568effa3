// The rows the builder generates for a recipe's tables. Every value follows
// from the recipe's seed, the table and the row's number, so a recipe gives
// the same rows each time, and they can be listed without the database
// (ForEachExpectedRow).
#pragma once

#include <cstdint>
#include <vector>

#include "jet/builder/builder_recipe.h"
#include "jet/read/value.h"

namespace jet {

uint64_t Mix(uint64_t x);

class Rng {
 public:
  explicit Rng(uint64_t seed) : s_(seed) {}
  uint64_t Next() { return Mix(s_++ * 0x2545f4914f6cdd1dull); }
  uint64_t Below(uint64_t n) { return n ? Next() % n : 0; }
  double Unit() { return static_cast<double>(Next() >> 11) / 9007199254740992.0; }

 private:
  uint64_t s_;
};

// Rows of one recipe table: values, and which rows use deletes and rewrites.
class RowGenerator {
 public:
  RowGenerator(const Recipe& r, size_t table) : seed_(r.seed), index_(table), t_(r.tables[table]) {}

  bool Deleted(uint64_t i) const { return Pick(i, 0xde1e7e, t_.delete_share); }
  bool Rewritten(uint64_t i) const { return Pick(i, 0x5e3717e, t_.rewrite_share); }

  // Values of row i in column order; `version` 1 gives the older long values
  // a rewrite replaced.
  void Generate(uint64_t i, int version, std::vector<Value>* out) const {
    out->resize(t_.columns.size());
    for (size_t c = 0; c < t_.columns.size(); ++c) Column(i, c, version, &(*out)[c]);
  }

 private:
  bool Pick(uint64_t i, uint64_t salt, double share) const;
  uint32_t Length(Rng& rng, const RecipeColumn& c, uint64_t i) const;
  void Column(uint64_t i, size_t ci, int version, Value* v) const;

  uint64_t seed_;
  uint64_t index_;
  const RecipeTable& t_;
};

}  // namespace jet
