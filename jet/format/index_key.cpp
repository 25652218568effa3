#include "jet/format/index_key.h"

#include "jet/format/index_page.h"

namespace jet {

namespace {

constexpr uint8_t kBooleanTrue = 0x00;
constexpr uint8_t kBooleanFalse = 0xff;

size_t SimpleKeySize(ColumnType type) {
  switch (type) {
    case ColumnType::kByte: return 1;
    case ColumnType::kInteger: return 2;
    case ColumnType::kLong:
    case ColumnType::kSingle: return 4;
    case ColumnType::kCurrency:
    case ColumnType::kDouble:
    case ColumnType::kDateTime: return 8;
    default: return 0;
  }
}

}  // namespace

bool IsSimpleKeyType(ColumnType type) {
  return type == ColumnType::kBoolean || SimpleKeySize(type) != 0;
}

Status AppendSimpleKey(ColumnType type, bool ascending, const Field& field,
                       std::vector<uint8_t>* out) {
  const uint8_t invert = ascending ? 0x00 : 0xff;
  if (type == ColumnType::kBoolean) {
    out->push_back(ascending ? kIndexKeyAscendingStart : kIndexKeyDescendingStart);
    out->push_back(static_cast<uint8_t>((field.bit ? kBooleanTrue : kBooleanFalse) ^ invert));
    return Status::Ok();
  }
  const size_t size = SimpleKeySize(type);
  if (size == 0) return Status::Unsupported("no simple key encoding for this column type");
  if (field.is_null) {
    out->push_back(ascending ? kIndexKeyAscendingNull : kIndexKeyDescendingNull);
    return Status::Ok();
  }
  if (field.size != size || field.data == nullptr) {
    return Status::Corrupt("field of " + std::to_string(field.size) + " bytes where " +
                           std::to_string(size) + " are due");
  }
  out->push_back(ascending ? kIndexKeyAscendingStart : kIndexKeyDescendingStart);
  uint8_t value[8];
  for (size_t i = 0; i < size; ++i) value[i] = field.data[size - 1 - i];  // to big-endian
  const bool floating = type == ColumnType::kSingle || type == ColumnType::kDouble ||
                        type == ColumnType::kDateTime;
  if (floating && (value[0] & 0x80)) {
    for (size_t i = 0; i < size; ++i) value[i] = static_cast<uint8_t>(~value[i]);
  } else if (type != ColumnType::kByte) {
    value[0] ^= 0x80;
  }
  for (size_t i = 0; i < size; ++i) out->push_back(static_cast<uint8_t>(value[i] ^ invert));
  return Status::Ok();
}

}  // namespace jet
