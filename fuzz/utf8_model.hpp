// Well-formed UTF-8 by the table of valid byte sequences, kept apart from the module's codec.
#pragma once

#include <cstddef>
#include <string_view>

namespace fuzzmodel {

// Walks the text one character at a time: the lead byte fixes the length and the range allowed for
// the second byte, and every later byte must lie in 0x80..0xBF; empty text passes.
inline bool isUtf8(std::string_view s) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const auto in = [](unsigned char b, unsigned char lo, unsigned char hi) {
    return b >= lo && b <= hi;
  };
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char b = at(i);
    std::size_t len;
    // Only E0, ED, F0 and F4 narrow it; for example ED A0 80 fails because A0 is above 9F.
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (b <= 0x7F) {
      len = 1;
    } else if (in(b, 0xC2, 0xDF)) {
      len = 2;
    } else if (b == 0xE0) {
      len = 3, lo = 0xA0;
    } else if (in(b, 0xE1, 0xEC) || in(b, 0xEE, 0xEF)) {
      len = 3;
    } else if (b == 0xED) {
      len = 3, hi = 0x9F;
    } else if (b == 0xF0) {
      len = 4, lo = 0x90;
    } else if (in(b, 0xF1, 0xF3)) {
      len = 4;
    } else if (b == 0xF4) {
      len = 4, hi = 0x8F;
    } else {
      // A stray continuation byte, C0, C1 or F5..FF starts no character.
      return false;
    }
    // Checked before any later byte is read, so a character cut short by the end of the text fails
    // without reading past it.
    if (s.size() - i < len) return false;
    if (len > 1 && !in(at(i + 1), lo, hi)) return false;
    for (std::size_t k = 2; k < len; ++k) {
      if (!in(at(i + k), 0x80, 0xBF)) return false;
    }
    i += len;
  }
  return true;
}

}  // namespace fuzzmodel
