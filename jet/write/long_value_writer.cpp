#include "jet/write/long_value_writer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "jet/base/coding.h"
#include "jet/format/long_value.h"

namespace jet {

namespace {

// A chain row is started on the open page only when the page takes this
// much of the value (or all that is left), not a few bytes of it.
constexpr size_t kMinChainSegment = 64;
constexpr size_t kChainPointerSize = kLongValueLinkSize;

}  // namespace

Status WriteLongValueChain(PageStream& stream, size_t length, const LongValueBytes& bytes,
                           RowPointer* first) {
  const size_t max_row = MaxRowSize(stream.format());
  auto fits_open_page = [&](size_t left) {
    return stream.Room() >= kChainPointerSize + std::min(left, kMinChainSegment);
  };
  std::vector<uint8_t> row;
  size_t remaining = length;
  bool first_row = true;
  while (remaining > 0) {
    size_t take;
    if (fits_open_page(remaining)) {
      take = std::min(remaining, stream.Room() - kChainPointerSize);
    } else {
      JET_RETURN_IF_ERROR(stream.Close());
      take = std::min(remaining, max_row - kChainPointerSize);
    }
    row.assign(kChainPointerSize + take, 0);
    JET_RETURN_IF_ERROR(bytes(row.data() + kChainPointerSize, take));
    RowPointer at;
    JET_RETURN_IF_ERROR(stream.Place(row, &at));
    if (first_row) *first = at;
    first_row = false;
    remaining -= take;
    if (remaining > 0)
      stream.PatchU32(at.row, 0, stream.NextPlace(fits_open_page(remaining)).ToU32());
  }
  return Status::Ok();
}

Status WriteLongValue(PageStream& stream, std::span<const uint8_t> data, uint8_t* ref) {
  const auto length = static_cast<uint32_t>(data.size());
  RowPointer at;
  if (data.size() <= MaxRowSize(stream.format())) {
    JET_RETURN_IF_ERROR(stream.Place(data, &at));
    LongValueRef::SinglePage(length, at).EncodeTo(ref);
  } else {
    size_t pos = 0;
    auto next_bytes = [&](uint8_t* dst, size_t n) {
      std::memcpy(dst, data.data() + pos, n);
      pos += n;
      return Status::Ok();
    };
    JET_RETURN_IF_ERROR(WriteLongValueChain(stream, data.size(), next_bytes, &at));
    LongValueRef::Chain(length, at).EncodeTo(ref);
  }
  return Status::Ok();
}

}  // namespace jet
