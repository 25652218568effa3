// The header page (page 0): signature, format, and the RC4-masked area
// holding the code page, sort order, database key and password.
//
// The header is one page among others that speak about the format: page 1
// is the global usage map (a data page it owns itself) and page 2 the
// catalog's definition, whose text columns record the code page and sort
// order. Where they disagree with page 0, the header page is the damaged
// side: a damaged header is reported as damage, not as a foreign file or a
// password.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "jet/base/status.h"
#include "jet/format/format.h"

namespace jet {

// The code page of a new database (EncodeNew): its Jet 3 text is in it.
inline constexpr uint16_t kDefaultCodePage = 1252;

// Bytes of a file the header is decoded from: page 0 and pages 1 and 2 at
// the larger page size (which holds them at the smaller one too).
inline constexpr size_t kHeaderEvidenceBytes = 3 * 4096;

struct Header {
  const Format* format = nullptr;
  uint32_t raw_version = 0;   // the version field as stored
  uint16_t code_page = 0;     // e.g. 1252
  uint16_t sort_order = 0;    // e.g. 0x0409 (general)
  uint32_t database_key = 0;  // nonzero: pages are RC4-encrypted
  bool has_password = false;  // the password field holds text
  double creation_date = 0;   // Jet 4 only
  // What is wrong with the header page, one phrase each ("the signature is
  // not ..."); empty for a sound one. The fields above then hold what the
  // other pages show (format, database key, code page, sort order) and the
  // header page a salvage writes in its place (Encode).
  std::vector<std::string> damage;

  JetVersion version() const { return format->version; }
  uint32_t page_size() const { return format->page_size; }
  bool encrypted() const { return database_key != 0; }
  bool damaged() const { return !damage.empty(); }
  // "the header page is damaged: A; B".
  std::string DamageText() const;

  // Decodes the first `n` bytes of a file (kHeaderEvidenceBytes, or the
  // whole file when shorter). The format is the one pages 1 and 2 show,
  // decrypted with the header's database key or none; page 0 is checked
  // against it, and what disagrees goes into `damage`. A password field is
  // either zeros (no password), text padded with zeros (has_password), or
  // damage. When the pages show no format, page 0 alone is trusted as far as
  // it holds together. kNotJet: neither page 0 nor the pages are Jet's (or
  // the file is an .accdb). kCorrupt: page 0 is damaged and the pages cannot
  // be read without the database key it held.
  static Status Decode(const uint8_t* data, size_t n, Header* out);

  // The header page with `h`'s format, code page, sort order, database key
  // and creation date (Jet 4 only; it also keys the mask of the password
  // area), and no password.
  static std::vector<uint8_t> Encode(const Header& h);
  // The header page of a new database: code page 1252, the general sort
  // order, no encryption, no password.
  static std::vector<uint8_t> EncodeNew(const Format& format, double creation_date);

  // Unmasks (or masks: the operation is its own inverse) the header area of
  // a header page in place.
  static void ApplyMask(const Format& format, uint8_t* page);
};

}  // namespace jet
