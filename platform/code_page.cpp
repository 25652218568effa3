#include "platform/code_page.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace platform {
namespace {

#ifdef _WIN32

class AnsiCodePage final : public CodePage {
 public:
  std::wstring AnsiToWide(const uint8_t* bytes, size_t count) const override {
    if (count == 0) return {};
    const auto* text = reinterpret_cast<const char*>(bytes);
    const int n = ::MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(count), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(count), out.data(), n);
    return out;
  }
};

#else

// Bytes 0x80..0x9F of Windows-1252; the five it leaves undefined map to
// themselves, as the Windows conversion does.
constexpr char16_t kHighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

class Windows1252 final : public CodePage {
 public:
  std::wstring AnsiToWide(const uint8_t* bytes, size_t count) const override {
    std::wstring out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) {
      const uint8_t b = bytes[i];
      out.push_back(b >= 0x80 && b < 0xA0 ? static_cast<wchar_t>(kHighControls[b - 0x80]) : static_cast<wchar_t>(b));
    }
    return out;
  }
};

#endif

}  // namespace

std::unique_ptr<CodePage> MakeSystemCodePage() {
#ifdef _WIN32
  return std::make_unique<AnsiCodePage>();
#else
  return std::make_unique<Windows1252>();
#endif
}

}  // namespace platform
