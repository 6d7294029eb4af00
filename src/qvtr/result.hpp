// What the lookups hand back to the script functions: a found file's record, or a failure.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvtr {

// A failure on its way to the script function's frame, which makes its message: `text`, then
// `subject`. Both are NUL-terminated internal text; the subject lies in the call's own texts.
// Two pointers, so that every layer hands it back in registers.
struct [[nodiscard]] Failure {
  const char* text = nullptr;  // null while nothing has failed
  const char* subject = "";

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
