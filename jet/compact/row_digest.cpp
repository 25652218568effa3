#include "jet/compact/row_digest.h"

// xxHash is used from its header alone: nothing to link, in every build.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace jet {

struct RowHasher::State {
  XXH3_state_t xxh;
};

RowHasher::RowHasher() : state_(std::make_unique<State>()) {
  (void)XXH3_128bits_reset(&state_->xxh);  // fails only on a null state
}

RowHasher::~RowHasher() = default;

void RowHasher::Update(const void* data, size_t n) {
  if (n) (void)XXH3_128bits_update(&state_->xxh, data, n);  // fails only on a null input
}

void RowHasher::UpdateSized(const void* data, size_t n) {
  uint8_t size[8];
  for (int i = 0; i < 8; ++i) size[i] = static_cast<uint8_t>(static_cast<uint64_t>(n) >> (8 * i));
  Update(size, sizeof size);
  Update(data, n);
}

RowDigest RowHasher::Finish() {
  const XXH128_hash_t h = XXH3_128bits_digest(&state_->xxh);
  (void)XXH3_128bits_reset(&state_->xxh);
  return {h.low64, h.high64};
}

DigestDifference CompareSortedDigests(const std::vector<RowDigest>& want,
                                      const std::vector<RowDigest>& got) {
  DigestDifference d;
  size_t i = 0, j = 0;
  while (i < want.size() && j < got.size()) {
    if (want[i] < got[j]) {
      ++d.missing;
      ++i;
    } else if (got[j] < want[i]) {
      ++d.extra;
      ++j;
    } else {
      ++i;
      ++j;
    }
  }
  d.missing += want.size() - i;
  d.extra += got.size() - j;
  return d;
}

std::string DescribeDifference(const DigestDifference& d, const std::string& what) {
  std::string text;
  if (d.missing)
    text = "lacks " + std::to_string(d.missing) + " of the source's " + what;
  if (d.extra) {
    if (!text.empty()) text += " and ";
    text += "holds " + std::to_string(d.extra) + " " + what + " the source lacks";
  }
  return text;
}

}  // namespace jet
