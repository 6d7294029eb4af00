#include "qvtr/charset.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace qvtr {

namespace {

using platform::WideChar;

constexpr char32_t kIllFormed = 0xFFFFFFFF;

// The code point of the UTF-8 character at s[i], moving i past it; kIllFormed for a sequence
// that is overlong, a surrogate, beyond U+10FFFF or cut short, moving i one byte on.
char32_t nextCodePoint(std::string_view s, std::size_t& i) noexcept {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(i);
  std::size_t length;
  char32_t cp, least;
  if (lead < 0x80) {
    ++i;
    return lead;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, least = 0x80, cp = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, least = 0x800, cp = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, least = 0x10000, cp = lead & 0x07u;
  } else {
    ++i;
    return kIllFormed;
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (i + k >= s.size() || (byte(i + k) & 0xC0) != 0x80) {
      ++i;
      return kIllFormed;
    }
    cp = (cp << 6) | (byte(i + k) & 0x3Fu);
  }
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kIllFormed;
  }
  i += length;
  return cp;
}

// UTF-16 -> UTF-8 at `out`, three bytes a unit at most; a lone surrogate becomes U+FFFD.
// This and hostToWide serve only where host text is not UTF-8 (clang warns of both).
[[maybe_unused]] char* toUtf8(const WideChar* wide, std::size_t size, char* out) noexcept {
  for (std::size_t i = 0; i < size; ++i) {
    char32_t cp = wide[i];
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      const bool paired = cp <= 0xDBFF && i + 1 < size && wide[i + 1] >= 0xDC00 &&
                          wide[i + 1] <= 0xDFFF;
      cp = paired ? 0x10000 + ((cp - 0xD800) << 10) + (wide[++i] - 0xDC00) : 0xFFFD;
    }
    const auto put = [&](char32_t bits) { *out++ = static_cast<char>(bits); };
    if (cp < 0x80) {
      put(cp);
    } else if (cp < 0x800) {
      put(0xC0 | (cp >> 6));
      put(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      put(0xE0 | (cp >> 12));
      put(0x80 | ((cp >> 6) & 0x3F));
      put(0x80 | (cp & 0x3F));
    } else {
      put(0xF0 | (cp >> 18));
      put(0x80 | ((cp >> 12) & 0x3F));
      put(0x80 | ((cp >> 6) & 0x3F));
      put(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

// Host text -> UTF-16 at `out` (room for `size` units). A lone lead byte at the end is made
// the default character here: some systems take it together with the terminator and drop
// both, and the name asked for would lose its last character.
[[maybe_unused]] std::size_t hostToWide(const char* host, std::size_t size,
                                        WideChar* out) noexcept {
  std::size_t lone = 0;
  if (size != 0 && platform::isLeadByte(host[size - 1])) {
    std::size_t at = 0;
    while (at + 1 < size) at += platform::isLeadByte(host[at]) ? 2u : 1u;
    lone = at == size - 1 ? 1u : 0u;
  }
  std::size_t units = 0;
  if (size > lone) {
    units = platform::hostToWide(host, size - lone, out);
    if (units == 0) return 0;
  }
  if (lone != 0) {
    const WideChar unmapped = platform::unmappedChar();
    out[units++] = unmapped != 0 ? unmapped : L'?';
  }
  return units;
}

// The failure of a conversion: the system's text for `error` as internal text, made at `room`
// (kMaxBytesPerUnit * kShortBytes + 1 bytes, which the conversion was to fill).
[[gnu::cold, gnu::noinline]] Failure conversionFailure(std::uint32_t error, char* room) noexcept {
  if constexpr (platform::kHostTextIsUtf8) {
    platform::errorText(error, room, kMaxBytesPerUnit * kShortBytes + 1);
  } else {
    char host[kShortBytes];
    WideChar wide[kShortBytes];
    const std::size_t size = platform::errorText(error, host, sizeof host);
    const std::size_t units = size == 0 ? 0 : hostToWide(host, size, wide);
    *toUtf8(wide, units, room) = '\0';
  }
  return {"Couldn't convert string: ", room};
}

// Copies what of `text` fits before `end`, cut at a character's end (`isTrail` tells the
// bytes that continue one); returns the end of the copy.
template <class IsTrail>
char* copyCut(std::string_view text, char* out, char* end, IsTrail isTrail) noexcept {
  std::size_t size = text.size();
  if (size > static_cast<std::size_t>(end - out)) {
    size = static_cast<std::size_t>(end - out);
    while (size != 0 && isTrail(text[size])) --size;
  }
  // Not memcpy: an empty text, a failure's absent subject, may have no data at all.
  return std::copy_n(text.data(), size, out);
}

}  // namespace

bool isPlainAscii(std::string_view text) noexcept {
  // Every call scans each name: eight bytes at a time saves 70 of the 880 instructions of a
  // found call (8%) on a name of 21 bytes.
  std::uint64_t any = 0;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    any |= word;
  }
  if (i + 4 <= text.size()) {
    std::uint32_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    any |= word;
    i += 4;
  }
  while (i < text.size()) any |= static_cast<unsigned char>(text[i++]);
  return (any & 0x8080808080808080u) == 0;
}

bool isUtf8(std::string_view text) noexcept {
  const auto* const begin = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = begin + text.size();
  const unsigned char* p = begin;
  while (p != end) {
    // Every name beyond ASCII is checked on every call: four bytes read at once tell plain
    // ASCII and the three bytes of kana and kanji (leads E1 to EF but ED take any trail
    // bytes), which saves 130 of the 810 instructions of a found call (16%) on カタカナ.txt.
    if (end - p >= 4) {
      const std::uint32_t w = std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) |
                              (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
      if ((w & 0x80808080u) == 0) {
        p += 4;
        continue;
      }
      if ((w & 0x00C0C0F0u) == 0x008080E0u && (w & 0x0Fu) != 0 && (w & 0x0Fu) != 0x0D) {
        p += 3;
        continue;
      }
    }
    std::size_t i = static_cast<std::size_t>(p - begin);
    if (nextCodePoint(text, i) == kIllFormed) return false;
    p = begin + i;
  }
  return true;
}

Failure fromHostString(const char* host, NameRoom& room, Name& name) noexcept {
  name.host = {host, std::strlen(host)};
  name.utf8 = name.host;
  name.wide = nullptr;
  const bool ascii = isPlainAscii(name.host);
  if constexpr (platform::kHostTextIsUtf8) {
    if (!ascii && !isUtf8(name.host)) {
      return conversionFailure(platform::illFormedTextError(), room.utf8);
    }
    return {};
  } else {
    const std::size_t size = name.host.size();
    // A short name in plain ASCII is widened by the file query, should a loose file be asked:
    // the archives take its UTF-8, which it is already.
    if (ascii && size <= kShortBytes) return {};
    WideChar* wide = room.wide;
    char* utf8 = room.utf8;
    if (size > kShortBytes) {
      // No byte makes more than one unit, nor a unit more than three bytes of UTF-8.
      room.heap = std::malloc((size + 1) * sizeof(WideChar) + kMaxBytesPerUnit * size + 1);
      if (room.heap == nullptr) return {"Out of memory"};
      wide = static_cast<WideChar*>(room.heap);
      utf8 = reinterpret_cast<char*>(wide + size + 1);
    }
    std::size_t units = size;
    if (ascii) {
      for (std::size_t i = 0; i < size; ++i) wide[i] = static_cast<WideChar>(host[i]);
    } else {
      units = hostToWide(host, size, wide);
      if (units == 0) return conversionFailure(platform::lastError(), room.utf8);
      char* const end = toUtf8(wide, units, utf8);
      *end = '\0';
      name.utf8 = {utf8, static_cast<std::size_t>(end - utf8)};
    }
    wide[units] = 0;
    name.wide = wide;
    return {};
  }
}

Failure fromHostBuffer(char* text, std::size_t& size) noexcept {
  if (isPlainAscii({text, size})) return {};
  if constexpr (platform::kHostTextIsUtf8) {
    if (!isUtf8({text, size})) return conversionFailure(platform::illFormedTextError(), text);
  } else {
    WideChar wide[kMaxNameBytes];
    const std::size_t units = hostToWide(text, size, wide);
    if (units == 0) return conversionFailure(platform::lastError(), text);
    const WideChar unmapped = platform::unmappedChar();
    bool mapped = unmapped != 0;
    for (std::size_t i = 0; mapped && i < units; ++i) mapped = wide[i] != unmapped;
    if (!mapped) {
      size = platform::wideToHost(wide, units, text, kMaxBytesPerUnit * kMaxNameBytes);
      if (size == 0) return conversionFailure(platform::lastError(), text);
    }
  }
  return {};
}

char* toHostString(std::string_view text, char* out, char* end) noexcept {
  const auto utf8Trail = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
  if constexpr (platform::kHostTextIsUtf8) {
    return copyCut(text, out, end, utf8Trail);
  } else {
    if (isPlainAscii(text)) return copyCut(text, out, end, [](char) { return false; });
    // A piece at a time, so that no room is needed for the whole text's UTF-16.
    WideChar wide[128];
    for (std::size_t i = 0; i < text.size();) {
      std::size_t units = 0;
      while (i < text.size() && units + 2 <= sizeof wide / sizeof *wide) {
        char32_t cp = nextCodePoint(text, i);
        if (cp == kIllFormed) cp = 0xFFFD;
        if (cp >= 0x10000) {
          wide[units++] = static_cast<WideChar>(0xD800 + ((cp - 0x10000) >> 10));
          cp = 0xDC00 + (cp & 0x3FF);
        }
        wide[units++] = static_cast<WideChar>(cp);
      }
      const auto room = static_cast<std::size_t>(end - out);
      std::size_t n = platform::wideToHost(wide, units, out, room);
      if (n != 0) {
        out += n;
        continue;
      }
      // The piece does not fit: the characters that do, one by one.
      for (std::size_t u = 0; u < units; u += n) {
        n = wide[u] >= 0xD800 && wide[u] <= 0xDBFF && u + 1 < units ? 2 : 1;
        const std::size_t bytes =
            platform::wideToHost(wide + u, n, out, static_cast<std::size_t>(end - out));
        if (bytes == 0) return out;
        out += bytes;
      }
      return out;
    }
    return out;
  }
}

}  // namespace qvtr
