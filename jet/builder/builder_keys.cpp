#include "jet/builder/builder_keys.h"

#include "jet/base/text.h"
#include "jet/format/index_key.h"
#include "jet/format/row.h"

namespace jet {

// The builder's text columns are in the general sort order and, in Jet 3,
// in the code page the keys are known for.
Status CheckTextKeyable(const Format& format, const std::string& utf8) {
  std::u16string text;
  JET_RETURN_IF_ERROR(Utf8ToUtf16(utf8, &text));
  std::vector<uint8_t> key;
  return IndexKeyEncoder(format).AppendText(KeyColumn{ColumnType::kText}, text, &key);
}

Status AppendBuilderKey(const Format& format, ColumnType type, bool ascending, const Value& value,
                        const uint8_t* field, size_t field_size, std::vector<uint8_t>* out) {
  const IndexKeyEncoder encoder(format);
  KeyColumn col;
  col.type = type;
  col.ascending = ascending;
  if (type == ColumnType::kText && value.kind != Value::Kind::kNull) {
    std::u16string text;
    JET_RETURN_IF_ERROR(Utf8ToUtf16(value.bytes, &text));
    return encoder.AppendText(col, text, out);
  }
  Field f;
  f.is_null = value.kind == Value::Kind::kNull;
  f.bit = value.boolean;
  f.data = field;
  f.size = field_size;
  if (type == ColumnType::kBoolean) f.is_null = false;
  return encoder.AppendField(col, f, out);
}

}  // namespace jet
