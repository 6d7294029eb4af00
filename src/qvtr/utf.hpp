// UTF-8 <-> UTF-16 codec shared by the text rules and the POSIX platform layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qvtr::utf {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point starting at s[i]; advances i. Returns false for an ill-formed
// sequence (overlong, surrogate, beyond U+10FFFF, truncated), advancing i by one byte.
inline bool decodeOne(std::string_view s, std::size_t& i, char32_t& cp) noexcept {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    cp = b0;
    ++i;
    return true;
  }
  std::size_t len;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, min = 0x80, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, min = 0x800, cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, min = 0x10000, cp = b0 & 0x07;
  } else {
    ++i;
    return false;
  }
  if (s.size() - i < len) {
    ++i;
    return false;
  }
  for (std::size_t k = 1; k < len; ++k) {
    const unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return false;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return false;
  }
  i += len;
  return true;
}

// True when `s` is well-formed UTF-8: what decodeOne accepts, checked without decoding. Every
// non-ASCII name is checked on every call, so plain ASCII and the three-byte form (kana,
// kanji) are told from four bytes read at once.
inline bool isValid(std::string_view s) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* const end = p + s.size();
  const auto trail = [](unsigned b) { return (b & 0xC0) == 0x80; };
  // One character at `p`, of any form; advances past it.
  const auto one = [&]() {
    const unsigned b0 = *p;
    const auto left = end - p;
    if (b0 < 0x80) {
      ++p;
    } else if (b0 - 0xC2 < 0x1E) {
      if (left < 2 || !trail(p[1])) return false;
      p += 2;
    } else if (b0 - 0xE0 < 0x10) {
      if (left < 3 || !trail(p[1]) || !trail(p[2])) return false;
      // Below U+0800 is overlong; U+D800 to U+DFFF are surrogates.
      const unsigned cp = ((b0 & 0x0F) << 12) | ((p[1] & 0x3Fu) << 6);
      if (cp < 0x800 || cp - 0xD800 < 0x800) return false;
      p += 3;
    } else if (b0 - 0xF0 < 0x05) {
      if (left < 4 || !trail(p[1]) || !trail(p[2]) || !trail(p[3])) return false;
      // Below U+10000 is overlong; past U+10FFFF is no code point.
      const unsigned cp = ((b0 & 0x07) << 18) | ((p[1] & 0x3Fu) << 12);
      if (cp < 0x10000 || cp > 0x10FFFF) return false;
      p += 4;
    } else {
      return false;
    }
    return true;
  };
  const auto* const lastWord = s.size() >= 4 ? end - 3 : p;
  while (p < lastWord) {
    const std::uint32_t w = p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
                            (std::uint32_t{p[3]} << 24);
    if ((w & 0x80808080u) == 0) {
      p += 4;
    } else if ((w & 0x00C0C0F0u) == 0x008080E0u) {
      // The lead's low four bits, and whether the second byte is A0 or above: E0 below A0 is
      // overlong, ED from A0 a surrogate.
      const std::uint32_t key = (w & 0x0Fu) | ((w >> 9) & 0x10u);
      if (key == 0x00 || key == 0x1D) return false;
      p += 3;
    } else if (!one()) {
      return false;
    }
  }
  while (p != end) {
    if (!one()) return false;
  }
  return true;
}

// Writes one code point as UTF-16 at `out` (room for two units); returns the units written.
template <class WChar>
std::size_t putUtf16(char32_t cp, WChar* out) noexcept {
  if (cp < 0x10000) {
    out[0] = static_cast<WChar>(cp);
    return 1;
  }
  cp -= 0x10000;
  out[0] = static_cast<WChar>(0xD800 + (cp >> 10));
  out[1] = static_cast<WChar>(0xDC00 + (cp & 0x3FF));
  return 2;
}

// UTF-8 -> UTF-16 at `out`, which has room for s.size() units (no byte makes more than one);
// ill-formed bytes become U+FFFD. Returns the end of what it wrote.
template <class WChar>
WChar* toUtf16(std::string_view s, WChar* out) noexcept {
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    if (!decodeOne(s, i, cp)) cp = kReplacement;
    out += putUtf16(cp, out);
  }
  return out;
}

// UTF-8 -> UTF-16, appended to `out`. Strict: returns false at the first ill-formed
// sequence. Lenient: ill-formed bytes become U+FFFD and the result is always true.
template <class WChar>
bool toUtf16(std::string_view s, std::basic_string<WChar>& out, bool strict) {
  out.reserve(out.size() + s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    if (!decodeOne(s, i, cp)) {
      if (strict) return false;
      cp = kReplacement;
    }
    WChar units[2];
    out.append(units, putUtf16(cp, units));
  }
  return true;
}

// The code point at w[i] of n UTF-16 units: a surrogate pair counts as one (i moves onto its
// second unit). False for a lone surrogate, which gives U+FFFD.
template <class WChar>
bool nextUtf16(const WChar* w, std::size_t n, std::size_t& i, char32_t& cp) noexcept {
  cp = static_cast<std::uint16_t>(w[i]);
  if (cp < 0xD800 || cp > 0xDFFF) return true;
  const bool paired = cp <= 0xDBFF && i + 1 < n && static_cast<std::uint16_t>(w[i + 1]) >= 0xDC00 &&
                      static_cast<std::uint16_t>(w[i + 1]) <= 0xDFFF;
  if (!paired) {
    cp = kReplacement;
    return false;
  }
  cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<std::uint16_t>(w[i + 1]) - 0xDC00);
  ++i;
  return true;
}

// UTF-16 (n units) -> UTF-8 at `out`, which has room for 3 * n bytes; a lone surrogate
// becomes U+FFFD. Returns the end of what it wrote.
template <class WChar>
char* toUtf8(const WChar* w, std::size_t n, char* out) noexcept {
  for (std::size_t i = 0; i < n; ++i) {
    char32_t cp = static_cast<std::uint16_t>(w[i]);
    if (cp < 0x80) {
      *out++ = static_cast<char>(cp);
      continue;
    }
    if (cp >= 0xD800 && cp <= 0xDFFF) nextUtf16(w, n, i, cp);
    if (cp < 0x800) {
      *out++ = static_cast<char>(0xC0 | (cp >> 6));
    } else if (cp < 0x10000) {
      *out++ = static_cast<char>(0xE0 | (cp >> 12));
      *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    } else {
      *out++ = static_cast<char>(0xF0 | (cp >> 18));
      *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    }
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// UTF-16 (n units) -> UTF-8, appended to `out`. A lone surrogate fails when strict and
// becomes U+FFFD otherwise.
template <class WChar>
bool toUtf8(const WChar* w, std::size_t n, std::string& out, bool strict) {
  if (strict) {
    for (std::size_t i = 0; i < n; ++i) {
      char32_t cp;
      if (!nextUtf16(w, n, i, cp)) return false;
    }
  }
  const std::size_t at = out.size();
  out.resize(at + 3 * n);  // a unit takes at most three bytes, a pair four
  out.resize(static_cast<std::size_t>(toUtf8(w, n, out.data() + at) - out.data()));
  return true;
}

}  // namespace qvtr::utf
