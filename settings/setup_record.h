// The application's setup file and the data directory it names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/code_page.h"
#include "platform/file_system.h"

namespace settings {

// Record 1 of the setup file: 14 fields end to end, no alignment.
struct SetupRecord {
  static constexpr size_t kLength = 423;
  static constexpr size_t kDataDirectoryOffset = 3;
  static constexpr size_t kDataDirectoryWidth = 180;

  // Text fields keep their fixed widths, in characters.
  std::wstring field1 = std::wstring(1, L'\0');
  std::wstring field2 = std::wstring(2, L'\0');
  std::wstring data_directory = std::wstring(kDataDirectoryWidth, L'\0');  // field 3
  std::wstring field4 = std::wstring(10, L'\0');
  int32_t field5 = 0;
  std::wstring field6 = std::wstring(12, L'\0');
  std::wstring field7 = std::wstring(20, L'\0');
  int32_t field8 = 0;
  std::wstring field9 = std::wstring(2, L'\0');
  std::wstring field10 = std::wstring(180, L'\0');
  int16_t field11 = 0;
  int16_t field12 = 0;
  int16_t field13 = 0;
  int16_t field14 = 0;

  // Fills the fields from a complete record of kLength bytes.
  void DecodeFrom(const uint8_t* record, const platform::CodePage& code_page);
};

// The application's data directory as read from the setup record. `usable` is
// false when the file held no complete first record: such a text must never be
// used to build a path.
struct DataDirectory {
  std::wstring text;
  bool usable = false;
};

// The fixed path of the setup file.
inline const std::wstring kSetupFilePath = std::wstring(L"C:\\") + L"SetUpDV.dat";

// Field 3 with spaces (code 32) removed at both ends; nothing else is trimmed.
std::wstring TrimSpaces(const std::wstring& text);

struct ReadResult {
  std::optional<DataDirectory> directory;  // empty on failure
  platform::SystemError error;             // the system's own description
};

// Reads record 1 of the setup file into `record` and returns the data
// directory. Fails only when the file can neither be opened nor created, or
// cannot be read.
ReadResult ReadDataDirectory(platform::FileSystem& files, const platform::CodePage& code_page,
                             SetupRecord& record);

}  // namespace settings
