// The integer reader against a plain 64-bit model of its rule: same value or same failure.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "arc/file.hpp"
#include "check.hpp"

namespace {

// Left to right; the first problem met decides. The magnitude never passes 2^31 + 9.
arc::IntStatus model(std::string_view s, std::int64_t& value) {
  if (s.empty()) return arc::IntStatus::malformed;
  std::size_t i = 0;
  const bool negative = s[0] == '-';
  if (s[0] == '-' || s[0] == '+') {
    if (s.size() == 1) return arc::IntStatus::malformed;
    i = 1;
  }
  const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
  std::int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return arc::IntStatus::malformed;
    v = v * 10 + (s[i] - '0');
    if (v > limit) return arc::IntStatus::overflow;
  }
  value = negative ? -v : v;
  return arc::IntStatus::ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string piece(reinterpret_cast<const char*>(data), size);
  std::int64_t expected = 0;
  const arc::IntStatus want = model(piece, expected);

  std::int32_t got = 0;
  const arc::IntStatus status = arc::parseInt32(piece, got);
  FUZZ_CHECK(status == want, "parseInt32 status differs from the model");
  if (status == arc::IntStatus::ok) FUZZ_CHECK(got == expected, "parseInt32 value differs");

  try {
    const std::int32_t read = arc::readInt32(piece);
    FUZZ_CHECK(want == arc::IntStatus::ok && read == expected, "readInt32 accepted a bad piece");
  } catch (const std::runtime_error& e) {
    const std::string prefix =
        want == arc::IntStatus::overflow ? "Error: overflow " : "conversion ";
    FUZZ_CHECK(want != arc::IntStatus::ok, "readInt32 refused a good piece");
    // The message is C text, so a piece with a NUL is cut there; record text holds none.
    FUZZ_CHECK(e.what() == (prefix + piece).substr(0, (prefix + piece).find('\0')),
               "readInt32 message");
  }
  return 0;
}
