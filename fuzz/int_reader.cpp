// The integer reader against a plain 64-bit model of its rule: same value or same failure.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "arc/file.hpp"
#include "check.hpp"

namespace {

enum class Read { ok, overflow, conversion };

// Left to right; the first problem met decides. The magnitude never passes 2^31 + 9.
Read model(std::string_view s, std::int64_t& value) {
  if (s.empty()) return Read::conversion;
  std::size_t i = 0;
  const bool negative = s[0] == '-';
  if (s[0] == '-' || s[0] == '+') {
    if (s.size() == 1) return Read::conversion;
    i = 1;
  }
  const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
  std::int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return Read::conversion;
    v = v * 10 + (s[i] - '0');
    if (v > limit) return Read::overflow;
  }
  value = negative ? -v : v;
  return Read::ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The reader takes a NUL-terminated piece: the bytes up to the first NUL are the piece.
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string_view piece(bytes.c_str());
  std::int64_t expected = 0;
  const Read want = model(piece, expected);

  std::int32_t got = 0;
  const qvtr::Failure failure = arc::readInt32(bytes.c_str(), got);
  if (want == Read::ok) {
    FUZZ_CHECK(!failure, "readInt32 refused a good piece");
    FUZZ_CHECK(got == expected, "readInt32 value differs from the model");
    return 0;
  }
  FUZZ_CHECK(failure, "readInt32 accepted a bad piece");
  const std::string_view text = want == Read::overflow ? "Error: overflow " : "conversion ";
  FUZZ_CHECK(failure.text == text, "readInt32 failure differs from the model");
  // The message names the whole piece: its subject is the piece itself.
  FUZZ_CHECK(failure.subject == bytes.c_str(), "readInt32 failure's subject is not the piece");
  return 0;
}
