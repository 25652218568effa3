#include "platform/code_page.h"

#ifdef _WIN32
#include <windows.h>
#else
#include "jet/base/text.h"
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

// The engine's table, where the system has none to offer.
class Windows1252 final : public CodePage {
 public:
  std::wstring AnsiToWide(const uint8_t* bytes, size_t count) const override {
    std::wstring out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) {
      out.push_back(static_cast<wchar_t>(jet::Windows1252ToUnicode(bytes[i])));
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
