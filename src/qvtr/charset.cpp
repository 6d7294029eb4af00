#include "qvtr/charset.hpp"

#include <cstring>
#include <memory>
#include <stdexcept>

#include "platform/platform.hpp"
#include "qvtr/utf.hpp"

namespace qvtr {

namespace {

// Host text -> UTF-8 appended to `out`. False when a conversion call fails; `error` is then
// the system's code, read straight after the failing call.
bool hostToUtf8(const char* host, std::string& out, std::uint32_t& error) {
  const int n = platform::hostToWide(host, nullptr, 0);
  if (n == 0) {
    error = platform::lastError();
    return false;
  }
  std::unique_ptr<platform::WideChar[]> wide(new platform::WideChar[static_cast<std::size_t>(n)]);
  if (platform::hostToWide(host, wide.get(), n) != n) {
    error = platform::lastError();
    return false;
  }
  utf::toUtf8(wide.get(), static_cast<std::size_t>(n - 1), out, false);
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

}  // namespace

Text convertFromHostString(const char* host) {
  std::string utf8;
  std::uint32_t error;
  if (!hostToUtf8(host, utf8, error)) raiseConversionFailure(error);
  return Text(utf8);
}

std::string toHostString(std::string_view text) {
  if (isPlainAscii(text)) return std::string(text);

  std::basic_string<platform::WideChar> wide;
  utf::toUtf16(text, wide, false);
  const int n = platform::wideToHost(wide.c_str(), nullptr, 0);
  if (n == 0) raiseConversionFailure(platform::lastError());
  std::string host(static_cast<std::size_t>(n), '\0');
  const int m = platform::wideToHost(wide.c_str(), host.data(), n);
  if (m != n) raiseConversionFailure(platform::lastError());
  host.resize(static_cast<std::size_t>(n - 1));  // std::string keeps its own NUL
  return host;
}

Text fromHostBuffer(const char* bytes, std::size_t length) {
  const std::string copy(bytes, ::strnlen(bytes, length));
  if (isPlainAscii(copy)) return Text(copy);
  return convertFromHostString(copy.c_str());
}

}  // namespace qvtr
