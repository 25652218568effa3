#include "jet/format/header.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "jet/base/coding.h"
#include "jet/base/rc4.h"

namespace jet {

namespace {
constexpr uint8_t kMagic[4] = {0x00, 0x01, 0x00, 0x00};
constexpr char kJetId[] = "Standard Jet DB";  // with its terminating zero
constexpr char kAceId[] = "Standard ACE DB";
}  // namespace

void Header::ApplyMask(const Format& format, uint8_t* page) {
  Rc4Apply32(kHeaderMaskKey, page + kHeaderMaskedOffset, format.header_masked_size);
}

Status Header::Decode(const uint8_t* data, size_t n, Header* out) {
  if (n < kHeaderFormatIdOffset + sizeof kJetId || std::memcmp(data, kMagic, 4) != 0)
    return Status::NotJet("not a Jet database (no Jet signature)");
  if (std::memcmp(data + kHeaderFormatIdOffset, kAceId, sizeof kAceId) == 0)
    return Status::NotJet("not a Jet 3 or Jet 4 database (.accdb format)");
  if (std::memcmp(data + kHeaderFormatIdOffset, kJetId, sizeof kJetId) != 0)
    return Status::NotJet("not a Jet database (no Jet signature)");
  if (n < kHeaderVersionOffset + 4) return Status::NotJet("not a Jet database (truncated header)");
  Header h;
  h.raw_version = GetU32(data + kHeaderVersionOffset);
  if (h.raw_version == 0) {
    h.format = &kJet3Format;
  } else if (h.raw_version == 1) {
    h.format = &kJet4Format;
  } else {
    return Status::NotJet("not a Jet 3 or Jet 4 database (format version " +
                          std::to_string(h.raw_version) + ")");
  }
  if (n < h.format->page_size) return Status::NotJet("not a Jet database (truncated header page)");

  std::vector<uint8_t> page(data, data + h.format->page_size);
  ApplyMask(*h.format, page.data());
  h.code_page = GetU16(&page[kHeaderCodePageOffset]);
  h.sort_order = GetU16(&page[h.format->header_sort_order]);
  h.database_key = GetU32(&page[kHeaderDatabaseKeyOffset]);

  uint8_t pw[40];
  std::memcpy(pw, &page[kHeaderPasswordOffset], h.format->password_size);
  if (h.format->IsJet4()) {
    // Jet 4 masks the password once more with the creation date's whole days.
    h.creation_date = GetF64(&page[kHeaderCreationDateOffset]);
    uint8_t mask[4] = {0, 0, 0, 0};
    if (std::isfinite(h.creation_date) && std::fabs(h.creation_date) < 2147483647.0)
      PutU32(mask, static_cast<uint32_t>(static_cast<int32_t>(h.creation_date)));
    for (size_t i = 0; i < h.format->password_size; ++i) pw[i] ^= mask[i % 4];
  }
  for (size_t i = 0; i < h.format->password_size; ++i)
    if (pw[i] != 0) h.has_password = true;
  *out = h;
  return Status::Ok();
}

std::vector<uint8_t> Header::EncodeNew(const Format& format, double creation_date) {
  std::vector<uint8_t> page(format.page_size, 0);
  page[1] = 0x01;
  std::memcpy(&page[kHeaderFormatIdOffset], "Standard Jet DB", 16);
  PutU32(&page[kHeaderVersionOffset], format.IsJet4() ? 1 : 0);
  // The fixed run at the start of the masked area, as every file has it.
  for (uint32_t k = 0; k < 6; ++k) PutU32(&page[kHeaderMaskedOffset + 4 * k], k == 0 ? 0x100 : k == 1 ? 0x101 : k);
  PutU16(&page[kHeaderCodePageOffset], 1252);
  PutU32(&page[kHeaderDatabaseKeyOffset], 0);
  PutU16(&page[format.header_sort_order], 0x0409);
  if (format.IsJet4()) {
    // No password: the password area holds only the creation date's mask.
    PutF64(&page[kHeaderCreationDateOffset], creation_date);
    uint8_t mask[4];
    PutU32(mask, static_cast<uint32_t>(static_cast<int32_t>(creation_date)));
    for (size_t i = 0; i < format.password_size; ++i) page[kHeaderPasswordOffset + i] = mask[i % 4];
    page[0x38] = 0;
    PutU32(&page[kHeaderMaskedOffset + format.header_masked_size], 0x0654);
    std::memcpy(&page[kHeaderMaskedOffset + format.header_masked_size + 4], "4.0", 4);
  } else {
    page[0x38] = 0x01;
  }
  ApplyMask(format, page.data());
  return page;
}

}  // namespace jet
