// The text codecs of the engine and the program, in one place: UTF-8 and
// UTF-16 as Unicode defines them, Jet 4 text as stored (UCS-2, or its
// compressed form), and the one Windows-1252 table (Jet 3 text, the
// program's ANSI files).
//
// Text that is given to us (recipe values, paths, arguments) must be
// well-formed: anything else is refused with kCorrupt naming the offset,
// never patched. Text read from a database is decoded as far as its bytes
// allow (see AppendJet4TextAsUtf8 for the one character it cannot show).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "jet/base/status.h"

namespace jet {

// ------------------------------------------------------------ Unicode

// Appends the UTF-8 form of a Unicode scalar value (U+0000..U+10FFFF, not a
// surrogate; the caller checks).
void AppendUtf8(char32_t cp, std::string* out);

// Decode UTF-8 (RFC 3629). kCorrupt, naming the byte offset, for a stray or
// missing continuation byte, an overlong form, a surrogate or a value beyond
// U+10FFFF. `out` is replaced.
Status Utf8ToUtf16(std::string_view utf8, std::u16string* out);
Status Utf8ToUtf32(std::string_view utf8, std::u32string* out);

// Encode as UTF-8. kCorrupt, naming the unit's index, for an unpaired
// surrogate (UTF-16) or a value that is no scalar value (UTF-32). `out` is
// replaced.
Status Utf16ToUtf8(std::u16string_view utf16, std::string* out);
Status Utf32ToUtf8(std::u32string_view utf32, std::string* out);

// ------------------------------------------------------------ Jet 4 text

// Appends Jet 4 text as stored, as UTF-8: UCS-2 little-endian, or the
// compressed form, which starts with FF FE. In that form a zero byte
// switches between runs of one-byte characters (U+0001..U+00FF) and runs of
// two-byte units; inside a two-byte run it stands only at the start of a
// unit (the high byte of U+003C '<' is zero too, and is no switch). A
// two-byte run one byte short at the end ends the value before that byte,
// as other readers read it (Jet4TextEndsInLoneByte tells). kCorrupt for an
// odd byte count of UCS-2. The platform stores UCS-2 without checking
// surrogate pairs: an unpaired one has no UTF-8 form and is shown as
// U+FFFD, so that the rest of the value stays readable.
Status AppendJet4TextAsUtf8(const uint8_t* p, size_t n, std::string* out);
// The same text as UTF-16 units exactly as stored (an unpaired surrogate
// stays one). `out` is replaced.
Status Jet4TextAsUtf16(const uint8_t* p, size_t n, std::u16string* out);
// Whether stored Jet 4 text is compressed and ends in a byte its reading
// leaves out.
bool Jet4TextEndsInLoneByte(const uint8_t* p, size_t n);

// The stored form of `text`: compressed when `compress` and every unit fits
// that form (no U+0000, and no unit above U+00FF whose low byte is zero,
// since that byte would read as a switch); UCS-2 little-endian otherwise.
// Runs of one-byte characters are written as such when that is shorter
// than leaving them in the surrounding two-byte run. Empty text is empty.
void EncodeJet4Text(std::u16string_view text, bool compress, std::vector<uint8_t>* out);

// ------------------------------------------------------------ code pages

// Windows-1252. The five bytes the code page leaves undefined (81 8D 8F 90
// 9D) are the C1 controls of the same value, as the system's converter
// has them: every byte keeps a character of its own and reads back the
// same.
char16_t Windows1252ToUnicode(uint8_t b);
// The Windows-1252 byte of `cp`; false when the code page has none.
bool UnicodeToWindows1252(char32_t cp, uint8_t* b);

// Code pages of Jet 3 text this engine reads: 1252 and 0 (none named:
// 1252), 28591 (Latin-1), and every Windows code page a header can name
// (874, 932, 936, 949, 950, 1250 to 1258), from tables generated from the
// published mappings (code_page_tables.inc).
bool CodePageSupported(uint16_t code_page);
// The character at the start of `p` (n >= 1 bytes) in `code_page` into
// `ch`; returns the bytes it takes (1 or 2), 0 for a code page this engine
// has no table for. A byte the code page leaves undefined reads as U+FFFD.
size_t DecodeCodePageChar(uint16_t code_page, const uint8_t* p, size_t n, char16_t* ch);
// Appends the bytes of `cp` in `code_page`; false when it has none.
bool EncodeCodePageChar(uint16_t code_page, char32_t cp, std::vector<uint8_t>* out);
// Appends text in `code_page` as UTF-8; kUnsupported for a code page this
// engine has no table for.
Status AppendCodePageAsUtf8(uint16_t code_page, const uint8_t* p, size_t n, std::string* out);

}  // namespace jet
