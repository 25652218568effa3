#include "settings/setup_record.h"

namespace settings {
namespace {

class FieldReader {
 public:
  FieldReader(const uint8_t* record, const platform::CodePage& code_page)
      : p_(record), code_page_(code_page) {}

  std::wstring Text(size_t width) {
    std::wstring text = code_page_.AnsiToWide(p_, width);
    p_ += width;
    return text;
  }
  int32_t Int32() {
    const uint32_t v = p_[0] | (p_[1] << 8) | (p_[2] << 16) | (static_cast<uint32_t>(p_[3]) << 24);
    p_ += 4;
    return static_cast<int32_t>(v);
  }
  int16_t Int16() {
    const auto v = static_cast<uint16_t>(p_[0] | (p_[1] << 8));
    p_ += 2;
    return static_cast<int16_t>(v);
  }

 private:
  const uint8_t* p_;
  const platform::CodePage& code_page_;
};

}  // namespace

void SetupRecord::DecodeFrom(const uint8_t* record, const platform::CodePage& code_page) {
  FieldReader in(record, code_page);
  field1 = in.Text(1);
  field2 = in.Text(2);
  data_directory = in.Text(kDataDirectoryWidth);
  field4 = in.Text(10);
  field5 = in.Int32();
  field6 = in.Text(12);
  field7 = in.Text(20);
  field8 = in.Int32();
  field9 = in.Text(2);
  field10 = in.Text(180);
  field11 = in.Int16();
  field12 = in.Int16();
  field13 = in.Int16();
  field14 = in.Int16();
}

std::wstring TrimSpaces(const std::wstring& text) {
  const size_t first = text.find_first_not_of(L' ');
  if (first == std::wstring::npos) return {};
  const size_t last = text.find_last_not_of(L' ');
  return text.substr(first, last - first + 1);
}

ReadResult ReadDataDirectory(platform::FileSystem& files, const platform::CodePage& code_page,
                             SetupRecord& record) {
  ReadResult result;
  std::vector<uint8_t> bytes;
  if (!files.ReadRecord(kSetupFilePath, SetupRecord::kLength, &bytes, &result.error)) return result;
  // An absent, empty or short file leaves the record as it was.
  const bool complete = bytes.size() == SetupRecord::kLength;
  if (complete) record.DecodeFrom(bytes.data(), code_page);
  result.directory = DataDirectory{TrimSpaces(record.data_directory), complete};
  return result;
}

}  // namespace settings
