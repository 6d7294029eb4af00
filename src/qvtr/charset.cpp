#include "qvtr/charset.hpp"

#include <cstring>
#include <memory>
#include <stdexcept>

#include "platform/platform.hpp"
#include "qvtr/utf.hpp"

namespace qvtr {

namespace {

// The failure of a conversion call: the system's text for the error it left behind.
[[noreturn]] void raiseConversionFailure(std::uint32_t code) {
  std::string message = "Couldn't convert string: ";
  const std::string systemText = platform::errorText(code);
  // The system text is host text too; if even that will not convert, leave it out rather
  // than fail while reporting a failure.
  if (isPlainAscii(systemText)) {
    message += systemText;
  } else {
    const int n = platform::hostToWide(systemText.c_str(), nullptr, 0);
    const auto size = static_cast<std::size_t>(n > 0 ? n : 0);
    std::unique_ptr<platform::WideChar[]> wide(n > 0 ? new platform::WideChar[size] : nullptr);
    if (n > 0 && platform::hostToWide(systemText.c_str(), wide.get(), n) == n) {
      utf::toUtf8(wide.get(), static_cast<std::size_t>(n - 1), message, false);
    }
  }
  throw std::runtime_error(message);
}

}  // namespace

Text convertFromHostString(const char* host) {
  const int n = platform::hostToWide(host, nullptr, 0);
  if (n == 0) raiseConversionFailure(platform::lastError());
  std::unique_ptr<platform::WideChar[]> wide(new platform::WideChar[static_cast<std::size_t>(n)]);
  const int m = platform::hostToWide(host, wide.get(), n);
  if (m != n) raiseConversionFailure(platform::lastError());

  std::string utf8;
  utf::toUtf8(wide.get(), static_cast<std::size_t>(n - 1), utf8, false);
  return Text(std::move(utf8));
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
  std::string copy(bytes, ::strnlen(bytes, length));
  if (isPlainAscii(copy)) return Text(std::move(copy));
  return fromHostString(copy.c_str());  // not plain ASCII, so converted into owned bytes
}

}  // namespace qvtr
