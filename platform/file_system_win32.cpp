#ifdef _WIN32

#include <windows.h>

#include <string>

#include "platform/file_system.h"

namespace platform {

std::wstring SystemMessage(DWORD code);

namespace {

class Win32FileSystem final : public FileSystem {
 public:
  bool ReadRecord(const std::wstring& path, size_t record_length, std::vector<uint8_t>* out,
                  SystemError* error) override {
    out->clear();
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      error->description = SystemMessage(::GetLastError());
      return false;
    }
    out->resize(record_length);
    DWORD got = 0;
    const BOOL ok = ::ReadFile(file, out->data(), static_cast<DWORD>(record_length), &got, nullptr);
    const DWORD code = ::GetLastError();
    ::CloseHandle(file);
    if (!ok) {
      error->description = SystemMessage(code);
      out->clear();
      return false;
    }
    out->resize(got);
    return true;
  }

  bool ReplaceAtomically(const std::wstring& replacement, const std::wstring& target) override {
    HANDLE file = ::CreateFileW(replacement.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const BOOL flushed = ::FlushFileBuffers(file);
    ::CloseHandle(file);
    if (!flushed) return false;
    // One step: the database is either the old file or the whole new one.
    return ::MoveFileExW(replacement.c_str(), target.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  }

  bool DeleteIfPresent(const std::wstring& path) override {
    if (::DeleteFileW(path.c_str())) return true;
    const DWORD code = ::GetLastError();
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
  }
};

}  // namespace

std::wstring SystemMessage(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = n ? std::wstring(buffer, n) : L"Error " + std::to_wstring(code);
  if (buffer) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
    text.pop_back();
  return text;
}

std::unique_ptr<FileSystem> MakeSystemFileSystem(const std::string&) {
  return std::make_unique<Win32FileSystem>();
}

}  // namespace platform

#endif  // _WIN32
