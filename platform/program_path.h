// Where a path of the program (a Windows path) lies in the file system.
#pragma once

#include <filesystem>
#include <string>

namespace platform {

// On Windows the path as it is. Elsewhere a drive root ("C:\") and a path
// starting at the root of the current drive ("\") are placed under
// `drive_root`, and backslashes separate directories.
std::filesystem::path ProgramPath(const std::wstring& path, const std::string& drive_root);

}  // namespace platform
