// Conversion of 8-bit text in the system's ANSI code page to the program's wide text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

class CodePage {
 public:
  virtual ~CodePage() = default;
  // One byte is one character; every byte, zero included, yields one character.
  virtual std::wstring AnsiToWide(const uint8_t* bytes, size_t count) const = 0;
};

// Windows: the system's ANSI code page. Elsewhere: Windows-1252.
std::unique_ptr<CodePage> MakeSystemCodePage();

}  // namespace platform
