// What the lookups hand back to the script functions: a found file's record, or a failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qvtr {

// A failure on its way to the script function's frame, which makes its message: `text`, then
// `subject`, or the system's text for `systemError` instead. `text` and `subject` are internal
// text; the subject views a text the call owns.
struct [[nodiscard]] Failure {
  const char* text = nullptr;  // null while nothing has failed
  std::string_view subject{};
  bool withSystemText = false;
  std::uint32_t systemError = 0;

  explicit operator bool() const noexcept { return text != nullptr; }
};

// A source writes at most this much host text as a record's name; converted back, a UTF-16
// unit takes at most three bytes in any code page.
inline constexpr std::size_t kMaxNameBytes = 256;
inline constexpr std::size_t kMaxBytesPerUnit = 3;

struct LookupResult {
  std::int32_t found = 0;  // 1 when a source has the file
  // When found, the file record text "name,value1,value2", its name in host text as the
  // script receives it; each value takes at most 11 characters.
  char text[kMaxBytesPerUnit * kMaxNameBytes + 2 * 12 + 1];
  std::size_t size = 0;
};

}  // namespace qvtr
