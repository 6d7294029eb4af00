#include "qvtr/charset.hpp"

#include <cstring>
#include <memory>
#include <stdexcept>

#include "platform/platform.hpp"
#include "qvtr/utf.hpp"

namespace qvtr {

namespace {

using platform::WideChar;

// Room for the UTF-16 of a short text with its terminator: neither a host byte nor a byte of
// UTF-8 ever makes more than one UTF-16 unit.
constexpr std::size_t kStackUnits = kShortHostBytes + 1;

// A text as UTF-16, on the stack when it fits.
struct WideText {
  // The stack room is written only by a conversion.
  WideText() noexcept {}
  WideChar stack[kStackUnits];
  std::unique_ptr<WideChar[]> heap;
  const WideChar* data = nullptr;
  std::size_t size = 0;  // units before the terminator

  WideChar* room(std::size_t units) {
    if (units <= kStackUnits) return stack;
    heap.reset(new WideChar[units]);
    return heap.get();
  }
};

// Host text of `length` bytes -> UTF-16, converted straight into room sized for the worst
// case; the size is asked only when that is not enough. False when a conversion call fails;
// `error` is then the system's code, read straight after the failing call.
bool hostToWide(const char* host, std::size_t length, WideText& out, std::uint32_t& error) {
  WideChar* buffer = out.room(length + 1);
  int n = platform::hostToWide(host, buffer, static_cast<int>(length + 1));
  if (n == 0) {
    error = platform::lastError();
    if (!platform::isBufferTooSmall(error)) return false;
    n = platform::hostToWide(host, nullptr, 0);
    if (n == 0) {
      error = platform::lastError();
      return false;
    }
    out.heap.reset(new WideChar[static_cast<std::size_t>(n)]);
    buffer = out.heap.get();
    if (platform::hostToWide(host, buffer, n) != n) {
      error = platform::lastError();
      return false;
    }
  }
  out.data = buffer;
  out.size = static_cast<std::size_t>(n - 1);
  return true;
}

// Whether host text that converted to `wide` converts back to the same bytes: only bytes that
// are no character of the code page fail to, and they all become one known unit.
bool convertsBack(const WideChar* wide, std::size_t size) noexcept {
  if (platform::kHostTextIsUtf8) return true;
  const WideChar unmapped = platform::unmappedHostChar();
  if (unmapped == 0) return false;
  for (std::size_t i = 0; i < size; ++i) {
    if (wide[i] == unmapped) return false;
  }
  return true;
}

// Internal text -> NUL-terminated UTF-16; ill-formed bytes become U+FFFD.
void internalToWide(std::string_view text, WideText& out) {
  WideChar* const buffer = out.room(text.size() + 1);
  WideChar* const end = utf::toUtf16(text, buffer);
  *end = 0;
  out.data = buffer;
  out.size = static_cast<std::size_t>(end - buffer);
}

// Host text -> UTF-8 appended to `out`, through the platform's conversion everywhere: the
// copying conversions fail as they always have, memory running out inside it included.
// False when it cannot be converted; `error` then says why.
bool hostToUtf8(const char* host, std::string& out, std::uint32_t& error) {
  const std::size_t length = std::strlen(host);
  WideText wide;
  if (!hostToWide(host, length, wide, error)) return false;
  utf::toUtf8(wide.data, wide.size, out, false);
  return true;
}

// The failure of a conversion call: the system's text for the error it left behind.
[[noreturn]] void raiseConversionFailure(std::uint32_t code) {
  std::string message = "Couldn't convert string: ";
  // The system text is host text too; if even that will not convert, it is left out (a
  // failed conversion appends nothing) rather than fail while reporting a failure.
  std::uint32_t ignored;
  (void)hostToUtf8(platform::errorText(code).c_str(), message, ignored);
  throw std::runtime_error(message);
}

// Where host text is UTF-8: the check that stands for its conversion.
void checkUtf8(std::string_view host) {
  if (!utf::isValid(host)) raiseConversionFailure(platform::illFormedTextError());
}

}  // namespace

Text convertFromHostString(const char* host) {
  std::string utf8;
  std::uint32_t error;
  if (!hostToUtf8(host, utf8, error)) raiseConversionFailure(error);
  return Text(utf8);
}

Text convertFromHostString(const char* host, std::size_t length, TextRoom& room) {
  if (platform::kHostTextIsUtf8) {
    checkUtf8({host, length});
    room.forms = {host, nullptr};
    return Text::converted(host, length, &room.forms);
  }
  // A text too long for the room is owned, and too long for any name buffer: its forms are
  // made again should a lookup need them.
  if (length + 1 > kStackUnits) return convertFromHostString(host);
  // Converted straight into the room, whose UTF-16 is kept: a lookup that needs it does not
  // make it again.
  const int n = platform::hostToWide(host, room.wide, static_cast<int>(kStackUnits));
  if (n == 0) {
    const std::uint32_t error = platform::lastError();
    if (!platform::isBufferTooSmall(error)) raiseConversionFailure(error);
    return convertFromHostString(host);
  }
  room.forms = {host, room.wide};
  char* const end = utf::toUtf8(room.wide, static_cast<std::size_t>(n - 1), room.bytes);
  *end = '\0';
  return Text::converted(room.bytes, static_cast<std::size_t>(end - room.bytes), &room.forms);
}

const char* hostTextOf(const HostForms& forms) noexcept {
  if (forms.wide == nullptr) return forms.host;
  std::size_t units = 0;
  while (forms.wide[units] != 0) ++units;
  return convertsBack(forms.wide, units) ? forms.host : nullptr;
}

std::string toHostString(std::string_view text) {
  if (isPlainAscii(text)) return std::string(text);
  if (platform::kHostTextIsUtf8 && utf::isValid(text)) return std::string(text);

  WideText wide;
  internalToWide(text, wide);
  // A code page takes at most two bytes for a UTF-16 unit: one call converts into that room.
  std::string host(2 * wide.size + 1, '\0');
  int n = platform::wideToHost(wide.data, host.data(), static_cast<int>(host.size()));
  if (n == 0) {
    const std::uint32_t error = platform::lastError();
    if (!platform::isBufferTooSmall(error)) raiseConversionFailure(error);
    n = platform::wideToHost(wide.data, nullptr, 0);
    if (n == 0) raiseConversionFailure(platform::lastError());
    host.assign(static_cast<std::size_t>(n), '\0');
    if (platform::wideToHost(wide.data, host.data(), n) != n) {
      raiseConversionFailure(platform::lastError());
    }
  }
  host.resize(static_cast<std::size_t>(n - 1));  // std::string keeps its own NUL
  return host;
}

std::size_t toHostString(std::string_view text, char* out, std::size_t capacity) {
  if (isPlainAscii(text) || (platform::kHostTextIsUtf8 && utf::isValid(text))) {
    if (text.size() >= capacity) return std::string_view::npos;
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    return text.size();
  }
  WideText wide;
  internalToWide(text, wide);
  const int n = platform::wideToHost(wide.data, out, static_cast<int>(capacity));
  if (n == 0) {
    const std::uint32_t error = platform::lastError();
    if (platform::isBufferTooSmall(error)) return std::string_view::npos;
    raiseConversionFailure(error);
  }
  return static_cast<std::size_t>(n - 1);
}

Text fromHostBuffer(const char* bytes, std::size_t length) {
  const std::string copy(bytes, ::strnlen(bytes, length));
  if (isPlainAscii(copy)) return Text(copy);
  return convertFromHostString(copy.c_str());
}

std::size_t fromHostBuffer(const char* host, std::size_t length, char* out, bool& back) {
  if (platform::kHostTextIsUtf8) {
    checkUtf8({host, length});
    std::memcpy(out, host, length);
    back = true;
    return length;
  }
  // A name buffer's text converts to no more UTF-16 units than it has bytes: one call.
  WideChar wide[kStackUnits];
  const int n = platform::hostToWide(host, wide, static_cast<int>(kStackUnits));
  if (n == 0) raiseConversionFailure(platform::lastError());
  const auto units = static_cast<std::size_t>(n - 1);
  back = convertsBack(wide, units);
  return static_cast<std::size_t>(utf::toUtf8(wide, units, out) - out);
}

}  // namespace qvtr
