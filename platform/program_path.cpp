#include "platform/program_path.h"

#include "platform/wide_text.h"

namespace platform {

std::filesystem::path ProgramPath(const std::wstring& path,
                                  [[maybe_unused]] const std::string& drive_root) {
#ifdef _WIN32
  return std::filesystem::path(path);
#else
  std::string mapped;
  // Text that is not Unicode names no file here: an empty path, which every
  // open refuses.
  if (!WideToUtf8(path, &mapped).ok()) return {};
  const auto is_letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (mapped.size() >= 3 && is_letter(mapped[0]) && mapped[1] == ':' && mapped[2] == '\\') {
    mapped = drive_root + "/" + mapped.substr(3);
  } else if (!mapped.empty() && mapped[0] == '\\') {
    mapped = drive_root + "/" + mapped.substr(1);
  }
  for (char& c : mapped) {
    if (c == '\\') c = '/';
  }
  return std::filesystem::path(mapped);
#endif
}

}  // namespace platform
