// Host text on arbitrary bytes and lengths. On Linux host text is UTF-8: ill-formed input
// raises the conversion failure and nothing else, well-formed text round-trips unchanged,
// and a fixed buffer is never read past its length.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "check.hpp"
#include "qvtr/charset.hpp"
#include "utf8_model.hpp"

namespace {

constexpr std::string_view kConversionFailure = "Couldn't convert string: ";

bool isConversionFailure(const std::runtime_error& e) {
  return std::string_view(e.what()).substr(0, kConversionFailure.size()) == kConversionFailure;
}

// fromHostString on a NUL-terminated copy of `bytes` (which holds no NUL).
void checkFromHost(const std::string& bytes) {
  const bool wellFormed = fuzzmodel::isUtf8(bytes);
  try {
    const qvtr::Text text = qvtr::fromHostString(bytes.c_str());
    FUZZ_CHECK(wellFormed, "ill-formed host text was accepted");
    FUZZ_CHECK(text.str() == bytes, "host text changed on the way in");
    FUZZ_CHECK(text.c_str()[text.size()] == '\0', "internal text lacks its NUL");
    if (qvtr::isPlainAscii(bytes)) FUZZ_CHECK(text.isView(), "plain ASCII was copied");
    FUZZ_CHECK(qvtr::toHostString(text) == bytes, "round trip changed the text");
  } catch (const std::runtime_error& e) {
    FUZZ_CHECK(!wellFormed, "well-formed host text was refused");
    FUZZ_CHECK(isConversionFailure(e), "wrong failure text");
  }
  // A call's conversion: the same text, kept in the call's room or viewed where it lies.
  try {
    qvtr::TextRoom room;
    const qvtr::Text text = qvtr::fromHostString(bytes.c_str(), room);
    FUZZ_CHECK(wellFormed, "ill-formed host text was accepted into a room");
    FUZZ_CHECK(text.str() == bytes, "host text changed on the way into a room");
    FUZZ_CHECK(text.c_str()[text.size()] == '\0', "a room's text lacks its NUL");
    FUZZ_CHECK(std::string_view(text.hostText()) == bytes, "a name's host text is not its own");
  } catch (const std::runtime_error& e) {
    FUZZ_CHECK(!wellFormed, "well-formed host text was refused for a room");
    FUZZ_CHECK(isConversionFailure(e), "wrong failure text");
  }
}

// toHostString on any internal text: the bytes before its first NUL are what the host sees.
void checkToHost(std::string_view internal) {
  const std::string_view beforeNul = internal.substr(0, internal.find('\0'));
  try {
    const std::string host = qvtr::toHostString(internal);
    const std::string_view seen(host.c_str());
    if (fuzzmodel::isUtf8(beforeNul)) {
      FUZZ_CHECK(seen == beforeNul, "well-formed internal text changed on the way out");
    } else {
      FUZZ_CHECK(fuzzmodel::isUtf8(seen), "host text out is ill-formed");
    }
  } catch (const std::runtime_error& e) {
    FUZZ_CHECK(isConversionFailure(e), "wrong failure text");
  }
}

// fromHostBuffer on a heap block of exactly `length` bytes, so any read past it is caught.
void checkFromBuffer(const std::string& bytes, std::size_t length) {
  std::unique_ptr<char[]> block(new char[length == 0 ? 1 : length]);
  std::memcpy(block.get(), bytes.data(), length);
  const std::string upToNul(block.get(), ::strnlen(block.get(), length));
  const bool wellFormed = fuzzmodel::isUtf8(upToNul);
  try {
    const qvtr::Text text = qvtr::fromHostBuffer(block.get(), length);
    FUZZ_CHECK(wellFormed, "ill-formed buffer was accepted");
    FUZZ_CHECK(!text.isView(), "a buffer's text must own its bytes");
    FUZZ_CHECK(text.str() == upToNul, "buffer text does not end at the first NUL");
  } catch (const std::runtime_error& e) {
    FUZZ_CHECK(!wellFormed, "well-formed buffer was refused");
    FUZZ_CHECK(isConversionFailure(e), "wrong failure text");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string all(reinterpret_cast<const char*>(data), size);
  checkFromHost(all.substr(0, all.find('\0')));
  checkToHost(all);

  FuzzedDataProvider in(data, size);
  const std::size_t cut = in.ConsumeIntegralInRange<std::size_t>(0, size);
  const std::string rest = in.ConsumeRemainingBytesAsString();
  checkFromBuffer(rest, std::min(cut, rest.size()));
  return 0;
}
