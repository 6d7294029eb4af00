// Host text on arbitrary bytes and lengths. On Linux host text is UTF-8: ill-formed input
// fails with the conversion failure and nothing else, well-formed text is used where it lies,
// text goes out cut at a character's end within its room, and a fixed buffer is never read or
// written past its length.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "check.hpp"
#include "qvtr/charset.hpp"
#include "utf8_model.hpp"

namespace {

bool isConversionFailure(const qvtr::Failure& failure) {
  return failure && std::string_view(failure.text) == "Couldn't convert string: " &&
         std::string_view(failure.subject) == std::strerror(EILSEQ);
}

// The length of the well-formed character at s[i].
std::size_t characterLength(std::string_view s, std::size_t i) {
  std::size_t n = 1;
  while (i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80) ++n;
  return n;
}

// fromHostString on a NUL-terminated copy of `bytes` (which holds no NUL).
void checkFromHost(const std::string& bytes) {
  const bool wellFormed = fuzzmodel::isUtf8(bytes);
  FUZZ_CHECK(qvtr::isUtf8(bytes) == wellFormed, "isUtf8 differs from the model");
  bool ascii = true;
  for (const char c : bytes) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  FUZZ_CHECK(qvtr::isPlainAscii(bytes) == ascii, "isPlainAscii differs from the model");

  qvtr::NameRoom room;
  qvtr::Name name;
  const qvtr::Failure failure = qvtr::fromHostString(bytes.c_str(), room, name);
  if (failure) {
    FUZZ_CHECK(!wellFormed, "well-formed host text was refused");
    FUZZ_CHECK(isConversionFailure(failure), "wrong failure");
  } else {
    FUZZ_CHECK(wellFormed, "ill-formed host text was accepted");
    FUZZ_CHECK(name.host.data() == bytes.c_str() && name.host.size() == bytes.size(),
               "a name's host text is not its own");
    FUZZ_CHECK(name.utf8 == bytes && name.utf8.data()[name.utf8.size()] == '\0',
               "host text changed on the way in, or lacks its NUL");
  }
  qvtr::release(room);
}

// toHostString on any internal text into a block of exactly `room` bytes: a prefix of the
// text, and for well-formed text whole characters up to the first that does not fit.
void checkToHost(std::string_view internal, std::size_t room) {
  const auto block = std::make_unique<char[]>(room + 1);
  char* const out = block.get() + 1;  // a room of 0 still has a valid start
  char* const end = qvtr::toHostString(internal, out, out + room);
  FUZZ_CHECK(end >= out && end <= out + room, "wrote outside its room");
  const std::string_view written(out, static_cast<std::size_t>(end - out));
  FUZZ_CHECK(internal.substr(0, written.size()) == written, "host text out is no prefix");
  if (!fuzzmodel::isUtf8(internal)) return;
  FUZZ_CHECK(fuzzmodel::isUtf8(written), "cut inside a character");
  if (written.size() < internal.size()) {
    FUZZ_CHECK(written.size() + characterLength(internal, written.size()) > room,
               "a character that fits was left out");
  }
}

// fromHostBuffer in place, on a heap block of exactly the room a record's name has, so any
// access past it is caught.
void checkFromBuffer(const std::string& bytes, std::size_t length) {
  const auto block = std::make_unique<char[]>(qvtr::kMaxBytesPerUnit * qvtr::kMaxNameBytes + 1);
  std::memcpy(block.get(), bytes.data(), length);
  std::size_t written = length;
  const qvtr::Failure failure = qvtr::fromHostBuffer(block.get(), written);
  const bool wellFormed = fuzzmodel::isUtf8({bytes.data(), length});
  if (failure) {
    FUZZ_CHECK(!wellFormed, "well-formed buffer was refused");
    FUZZ_CHECK(isConversionFailure(failure), "wrong failure");
  } else {
    FUZZ_CHECK(wellFormed, "ill-formed buffer was accepted");
    FUZZ_CHECK(std::string_view(block.get(), written) == std::string_view(bytes.data(), length),
               "buffer text changed");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string all(reinterpret_cast<const char*>(data), size);
  checkFromHost(all.substr(0, all.find('\0')));

  FuzzedDataProvider in(data, size);
  const std::size_t cut = in.ConsumeIntegralInRange<std::size_t>(0, size);
  const std::string rest = in.ConsumeRemainingBytesAsString();
  checkToHost(rest, cut);
  // A name buffer holds at most 256 bytes before its NUL.
  checkFromBuffer(rest, std::min({cut, rest.size(), qvtr::kMaxNameBytes}));
  return 0;
}
