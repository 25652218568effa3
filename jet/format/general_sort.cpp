#include "jet/format/general_sort.h"

#include <algorithm>
#include <iterator>

namespace jet {

namespace {

// A stretch of consecutive code units of one kind: the value (primary bytes
// as a big-endian number, or the ignored character's code) grows by `step`
// from one unit to the next; the accent bytes are the same throughout.
struct Run {
  uint16_t first;
  char kind;  // the reference's letter: S I U X, P for P and Z, '-' unlisted
  uint8_t size;
  uint32_t value;
  uint8_t accent_size;
  uint16_t accent;
  uint8_t step;
};

constexpr Run kRuns[] = {
#include "jet/format/general_sort_table.inc"
};
static_assert(kRuns[0].first == 0, "the runs cover every code unit");

GeneralSortKind KindOf(char letter) {
  switch (letter) {
    case 'S': return GeneralSortKind::kPrimary;
    case 'I': return GeneralSortKind::kAccented;
    case 'U': return GeneralSortKind::kIgnored;
    case 'X': return GeneralSortKind::kNoTrace;
    case 'P': return GeneralSortKind::kUnplaced;
    default: return GeneralSortKind::kUnlisted;
  }
}

}  // namespace

GeneralSortCode GeneralSortCodeOf(char16_t unit) {
  // The last run starting at or before the unit (the first starts at 0).
  const Run* run = std::upper_bound(std::begin(kRuns), std::end(kRuns), unit,
                                    [](char16_t u, const Run& r) { return u < r.first; }) -
                   1;
  GeneralSortCode code;
  code.kind = KindOf(run->kind);
  const uint32_t value = run->value + static_cast<uint32_t>(unit - run->first) * run->step;
  if (code.kind == GeneralSortKind::kIgnored) {
    code.ignored = static_cast<uint8_t>(value);
    return code;
  }
  if (code.kind != GeneralSortKind::kPrimary && code.kind != GeneralSortKind::kAccented)
    return code;
  code.primary_size = run->size;
  for (uint8_t i = 0; i < run->size; ++i)
    code.primary[i] = static_cast<uint8_t>(value >> 8 * (run->size - 1 - i));
  code.accent_size = run->accent_size;
  for (uint8_t i = 0; i < run->accent_size; ++i)
    code.accent[i] = static_cast<uint8_t>(run->accent >> 8 * (run->accent_size - 1 - i));
  return code;
}

}  // namespace jet
