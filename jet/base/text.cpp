#include "jet/base/text.h"

#include <string>

namespace jet {

namespace {
// Windows-1252 0x80..0x9f; the five holes map to the C1 code point of the
// same value, as the system's converter does.
constexpr uint16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
}  // namespace

void AppendCodePointAsUtf8(uint32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void AppendUtf16LeAsUtf8(const uint8_t* p, size_t n, std::string* out) {
  const size_t units = n / 2;
  size_t i = 0;
  while (i < units) {
    // Runs of ASCII go in one append.
    size_t run = i;
    while (run < units && p[2 * run + 1] == 0 && p[2 * run] < 0x80) ++run;
    if (run > i) {
      const size_t start = out->size();
      out->resize(start + (run - i));
      char* o = out->data() + start;
      for (size_t k = i; k < run; ++k) *o++ = static_cast<char>(p[2 * k]);
      i = run;
      if (i == units) break;
    }
    uint32_t u = static_cast<uint32_t>(p[2 * i] | (p[2 * i + 1] << 8));
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < units) {
      uint32_t lo = static_cast<uint32_t>(p[2 * i + 2] | (p[2 * i + 3] << 8));
      if (lo >= 0xDC00 && lo < 0xE000) {
        AppendCodePointAsUtf8(0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00), out);
        i += 2;
        continue;
      }
    }
    if (u >= 0xD800 && u < 0xE000) u = 0xFFFD;
    AppendCodePointAsUtf8(u, out);
    ++i;
  }
}

void AppendJet4TextAsUtf8(const uint8_t* p, size_t n, std::string* out) {
  if (n < 2 || p[0] != 0xFF || p[1] != 0xFE) {
    AppendUtf16LeAsUtf8(p, n, out);
    return;
  }
  // Compressed: a zero byte toggles between runs of single bytes (code
  // points below 256) and runs of UCS-2 (which then hold no zero byte).
  size_t i = 2;
  bool compressed = true;
  while (i < n) {
    size_t z = i;
    while (z < n && p[z] != 0) ++z;
    if (compressed) {
      for (size_t k = i; k < z; ++k) AppendCodePointAsUtf8(p[k], out);
    } else {
      AppendUtf16LeAsUtf8(p + i, z - i, out);
    }
    compressed = !compressed;
    i = z + 1;
  }
}

bool CodePageSupported(uint16_t code_page) {
  return code_page == 1252 || code_page == 28591 || code_page == 0;
}

Status AppendCodePageAsUtf8(uint16_t code_page, const uint8_t* p, size_t n, std::string* out) {
  const bool latin1 = code_page == 28591;
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = p[i];
    if (b < 0x80) {
      out->push_back(static_cast<char>(b));
    } else if (CodePageSupported(code_page)) {
      uint32_t cp = (!latin1 && b < 0xA0) ? kCp1252High[b - 0x80] : b;
      AppendCodePointAsUtf8(cp, out);
    } else {
      return Status::Unsupported("text in code page " + std::to_string(code_page) +
                                 " is not supported");
    }
  }
  return Status::Ok();
}

}  // namespace jet
