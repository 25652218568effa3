// Text as stored: Jet 4 UCS-2 (optionally in the compressed form that starts
// with FF FE), Jet 3 single-byte text in a Windows code page. All decode to
// UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "jet/base/status.h"

namespace jet {

// Appends UTF-16LE text to out as UTF-8 (unpaired surrogates become U+FFFD).
void AppendUtf16LeAsUtf8(const uint8_t* p, size_t n, std::string* out);
// Jet 4 text: compressed when it starts with FF FE, else UCS-2.
void AppendJet4TextAsUtf8(const uint8_t* p, size_t n, std::string* out);
// Single-byte text in `code_page`; kUnsupported for a byte above 0x7f in a
// code page this engine has no table for.
Status AppendCodePageAsUtf8(uint16_t code_page, const uint8_t* p, size_t n, std::string* out);
bool CodePageSupported(uint16_t code_page);
void AppendCodePointAsUtf8(uint32_t cp, std::string* out);

}  // namespace jet
