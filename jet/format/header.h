// The header page (page 0): signature, format, and the RC4-masked area
// holding the code page, sort order, database key and password.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "jet/format/format.h"
#include "jet/base/status.h"

namespace jet {

struct Header {
  const Format* format = nullptr;
  uint32_t raw_version = 0;   // the version field as stored
  uint16_t code_page = 0;     // e.g. 1252
  uint16_t sort_order = 0;    // e.g. 0x0409 (general)
  uint32_t database_key = 0;  // nonzero: pages are RC4-encrypted
  bool has_password = false;
  double creation_date = 0;   // Jet 4 only

  JetVersion version() const { return format->version; }
  uint32_t page_size() const { return format->page_size; }
  bool encrypted() const { return database_key != 0; }

  // Decodes the first `n` bytes of a file (n >= 2048 for Jet 3 and 4096 for
  // Jet 4 is needed; fewer gives kNotJet). Never fails on a readable Jet 3 or
  // Jet 4 file with a password: that is reported in has_password.
  static Status Decode(const uint8_t* data, size_t n, Header* out);

  // The header page of a new database: no password, no encryption, code
  // page 1252 and the general sort order; `creation_date` is stored by Jet 4
  // only (it also keys the mask of the empty password area).
  static std::vector<uint8_t> EncodeNew(const Format& format, double creation_date);

  // Unmasks (or masks: the operation is its own inverse) the header area of
  // a header page in place.
  static void ApplyMask(const Format& format, uint8_t* page);
};

}  // namespace jet
