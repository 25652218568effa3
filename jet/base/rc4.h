// RC4 stream cipher: masks the header area and encrypts pages of encoded
// Jet databases.
#pragma once

#include <cstddef>
#include <cstdint>

namespace jet {

class Rc4 {
 public:
  Rc4(const uint8_t* key, size_t key_len);
  // XORs n bytes in place with the next n bytes of the key stream.
  void Apply(uint8_t* data, size_t n);

 private:
  uint8_t s_[256];
  uint8_t i_ = 0, j_ = 0;
};

// Applies RC4 keyed by the 4 little-endian bytes of `key` to data.
void Rc4Apply32(uint32_t key, uint8_t* data, size_t n);

}  // namespace jet
