// A page's bytes as read from the file (decrypted), shared so that a holder
// keeps them while a cache lets them go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "jet/base/rc4.h"

namespace jet {

struct PageBuffer {
  uint32_t number = 0;
  std::vector<uint8_t> bytes;
  const uint8_t* data() const { return bytes.data(); }
  size_t size() const { return bytes.size(); }
};
using PageRef = std::shared_ptr<const PageBuffer>;

// Encrypts or decrypts (the same operation) a page of an encoded database:
// RC4 keyed with the database key XOR the page number. Page 0 is never
// encrypted this way.
inline void CryptPage(uint32_t database_key, uint32_t page_number, uint8_t* data, size_t n) {
  Rc4Apply32(database_key ^ page_number, data, n);
}

}  // namespace jet
