#include "platform/wide_text.h"

#include <type_traits>

#include "jet/base/text.h"

namespace platform {
namespace {

// wchar_t holds UTF-16 on Windows and UTF-32 elsewhere.
using WideUnits = std::conditional_t<sizeof(wchar_t) == 2, std::u16string, std::u32string>;

// One pair of these is used, the one for the platform's wchar_t.
[[maybe_unused]] jet::Status FromUtf8(std::string_view text, std::u16string* out) {
  return jet::Utf8ToUtf16(text, out);
}
[[maybe_unused]] jet::Status FromUtf8(std::string_view text, std::u32string* out) {
  return jet::Utf8ToUtf32(text, out);
}
[[maybe_unused]] jet::Status ToUtf8(std::u16string_view units, std::string* out) {
  return jet::Utf16ToUtf8(units, out);
}
[[maybe_unused]] jet::Status ToUtf8(std::u32string_view units, std::string* out) {
  return jet::Utf32ToUtf8(units, out);
}

}  // namespace

jet::Status Utf8ToWide(std::string_view text, std::wstring* out) {
  WideUnits units;
  JET_RETURN_IF_ERROR(FromUtf8(text, &units));
  out->assign(units.begin(), units.end());
  return jet::Status::Ok();
}

jet::Status WideToUtf8(std::wstring_view text, std::string* out) {
  const WideUnits units(text.begin(), text.end());
  return ToUtf8(units, out);
}

}  // namespace platform
