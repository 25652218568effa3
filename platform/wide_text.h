// UTF-8 and wide text (UTF-16 on Windows, UTF-32 elsewhere), for paths,
// arguments and system messages, through the engine's one codec.
#pragma once

#include <string>
#include <string_view>

#include "jet/base/status.h"

namespace platform {

// kCorrupt, naming the offset, for text that is not well-formed (invalid
// UTF-8; an unpaired surrogate in wide text): never patched.
jet::Status Utf8ToWide(std::string_view text, std::wstring* out);
jet::Status WideToUtf8(std::wstring_view text, std::string* out);

}  // namespace platform
