#include "jet/build/builder_keys.h"

#include "jet/format/index_key.h"
#include "jet/format/index_page.h"
#include "jet/format/row.h"

namespace jet {

namespace {

// Jet 4 general sort order, one byte per character, case folded. Every code
// below was read off keys the platform stored in the corpus's index test
// files, but 'z', which follows 'y' the way the other letters step.
uint8_t Jet4Code(unsigned char c) {
  static constexpr uint8_t kLetters[26] = {
      0x4a, 0x4c, 0x4d, 0x4f, 0x51, 0x53, 0x55, 0x57, 0x59, 0x5b, 0x5c, 0x5e, 0x60,
      0x62, 0x64, 0x66, 0x68, 0x69, 0x6b, 0x6d, 0x6f, 0x71, 0x73, 0x75, 0x76, 0x78};
  if (c >= 'a' && c <= 'z') return kLetters[c - 'a'];
  if (c >= 'A' && c <= 'Z') return kLetters[c - 'A'];
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(0x36 + 2 * (c - '0'));
  if (c == ' ') return 0x07;
  return 0;
}
constexpr uint8_t kJet4TextEnd[2] = {0x01, 0x00};

// Jet 3 sort order as its catalog keys show it; 0 where no file shows the code.
uint8_t Jet3Code(unsigned char c) {
  static constexpr uint8_t kLetters[26] = {
      0x60, 0x61, 0x62, 0x64, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x6b, 0x6c, 0x6d, 0x6f,
      0x70, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0, 0, 0, 0x7d, 0};
  if (c >= 'a' && c <= 'z') return kLetters[c - 'a'];
  if (c >= 'A' && c <= 'Z') return kLetters[c - 'A'];
  if (c >= '1' && c <= '4') return static_cast<uint8_t>(0x57 + (c - '1'));
  return 0;
}

void AppendPart(bool ascending, const std::vector<uint8_t>& body, std::vector<uint8_t>* out) {
  out->push_back(ascending ? kIndexKeyAscendingStart : kIndexKeyDescendingStart);
  for (uint8_t b : body) out->push_back(ascending ? b : static_cast<uint8_t>(~b));
}

}  // namespace

bool Jet4TextKeyable(const std::string& s) {
  for (unsigned char c : s)
    if (Jet4Code(c) == 0) return false;
  return true;
}

bool Jet3TextKeyable(const std::string& s) {
  for (unsigned char c : s)
    if (Jet3Code(c) == 0) return false;
  return true;
}

Status AppendBuilderKey(const Format& format, ColumnType type, bool ascending, const Value& value,
                        const uint8_t* field, size_t field_size, std::vector<uint8_t>* out) {
  if (type == ColumnType::kBoolean) {
    Field f;
    f.is_null = false;
    f.bit = value.boolean;
    return AppendSimpleKey(type, ascending, f, out);
  }
  if (value.kind == Value::Kind::kNull) {
    out->push_back(ascending ? kIndexKeyAscendingNull : kIndexKeyDescendingNull);
    return Status::Ok();
  }
  if (IsSimpleKeyType(type)) {
    Field f;
    f.is_null = false;
    f.data = field;
    f.size = field_size;
    return AppendSimpleKey(type, ascending, f, out);
  }
  std::vector<uint8_t> body;
  if (type == ColumnType::kGuid) {
    body.assign(field, field + field_size);
  } else if (type == ColumnType::kText) {
    for (unsigned char c : value.bytes) {
      uint8_t code = format.IsJet4() ? Jet4Code(c) : Jet3Code(c);
      if (code == 0)
        return Status::Unsupported("text \"" + value.bytes +
                                   "\" has a character whose index key the builder cannot write");
      body.push_back(code);
    }
    if (format.IsJet4())
      body.insert(body.end(), kJet4TextEnd, kJet4TextEnd + 2);
    else
      body.push_back(0x00);
  } else {
    return Status::Unsupported("the builder writes no index keys for column type " +
                               std::to_string(static_cast<int>(type)));
  }
  AppendPart(ascending, body, out);
  return Status::Ok();
}

}  // namespace jet
