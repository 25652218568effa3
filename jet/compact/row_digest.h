// Digests for comparing two sides' rows as multisets, whatever order each
// side reads them in: 128-bit XXH3, so an accidental collision among a
// database's rows is out of reach.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace jet {

struct RowDigest {
  uint64_t low = 0;
  uint64_t high = 0;
  friend auto operator<=>(const RowDigest&, const RowDigest&) = default;
};

// A digest of bytes fed in pieces. Finish() returns it and starts over.
class RowHasher {
 public:
  RowHasher();
  ~RowHasher();
  RowHasher(const RowHasher&) = delete;
  RowHasher& operator=(const RowHasher&) = delete;

  void Update(const void* data, size_t n);
  // A piece preceded by its size, so that pieces of varying size cannot
  // shift into one another.
  void UpdateSized(const void* data, size_t n);
  RowDigest Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A multiset of digests in constant space: their count and their sum
// modulo 2^128, the same whatever order they are added in. Two different
// multisets agree only by a collision of 128-bit digests.
struct DigestSum {
  uint64_t count = 0;
  RowDigest sum;

  void Add(const RowDigest& d) {
    ++count;
    const uint64_t low = sum.low + d.low;
    sum.high += d.high + (low < d.low ? 1 : 0);
    sum.low = low;
  }
  friend bool operator==(const DigestSum&, const DigestSum&) = default;
};

// How two multisets of digests differ: what only `want` holds and what only
// `got` holds. Both must be sorted.
struct DigestDifference {
  uint64_t missing = 0;  // in `want`, not in `got`
  uint64_t extra = 0;    // in `got`, not in `want`
  bool empty() const { return missing == 0 && extra == 0; }
};
DigestDifference CompareSortedDigests(const std::vector<RowDigest>& want,
                                      const std::vector<RowDigest>& got);

// "holds 3 rows the source lacks and lacks 1 of its rows" style text for a
// difference in `what` ("rows", "entries").
std::string DescribeDifference(const DigestDifference& d, const std::string& what);

}  // namespace jet
