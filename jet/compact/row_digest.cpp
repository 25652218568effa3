#include "jet/compact/row_digest.h"

// xxHash is used from its header alone: nothing to link, in every build.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <vector>

namespace jet {

// Pieces are gathered and hashed in one call, much cheaper for rows of a few
// dozen bytes than the streaming state; a large value goes through the
// streaming state, which gives the same digest.
struct RowHasher::State {
  static constexpr size_t kGathered = 64 * 1024;
  XXH3_state_t xxh;
  bool streaming = false;
  std::vector<uint8_t> gathered;

  void Stream() {
    if (!streaming) (void)XXH3_128bits_reset(&xxh);  // fails only on a null state
    streaming = true;
    if (!gathered.empty()) (void)XXH3_128bits_update(&xxh, gathered.data(), gathered.size());
    gathered.clear();
  }
};

RowHasher::RowHasher() : state_(std::make_unique<State>()) {}

RowHasher::~RowHasher() = default;

void RowHasher::Update(const void* data, size_t n) {
  if (n == 0) return;
  if (state_->gathered.size() + n > State::kGathered) {
    state_->Stream();
    (void)XXH3_128bits_update(&state_->xxh, data, n);  // fails only on a null input
    return;
  }
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  state_->gathered.insert(state_->gathered.end(), bytes, bytes + n);
}

void RowHasher::UpdateSized(const void* data, size_t n) {
  uint8_t size[8];
  for (int i = 0; i < 8; ++i) size[i] = static_cast<uint8_t>(static_cast<uint64_t>(n) >> (8 * i));
  Update(size, sizeof size);
  Update(data, n);
}

RowDigest RowHasher::Finish() {
  XXH128_hash_t h;
  if (state_->streaming) {
    state_->Stream();
    h = XXH3_128bits_digest(&state_->xxh);
    state_->streaming = false;
  } else {
    h = XXH3_128bits(state_->gathered.data(), state_->gathered.size());
  }
  state_->gathered.clear();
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
  if (d.missing) text = "lacks " + std::to_string(d.missing) + " of the source's " + what;
  if (d.extra) {
    if (!text.empty()) text += " and ";
    text += "holds " + std::to_string(d.extra) + " " + what + " the source lacks";
  }
  return text;
}

}  // namespace jet
