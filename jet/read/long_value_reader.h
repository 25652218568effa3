// Reading long values (memo and OLE) through the pager.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "jet/base/status.h"
#include "jet/format/long_value.h"

namespace jet {

class Pager;

// Reads a whole long value into out (replacing its contents). The declared
// length is checked against the file's size before memory is reserved, and
// chains are followed at most once per page.
Status ReadLongValue(Pager* pager, const uint8_t* field, size_t n, std::string* out);

}  // namespace jet
