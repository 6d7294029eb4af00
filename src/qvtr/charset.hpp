// Host text (NUL-terminated, the system's ANSI code page) <-> internal text (UTF-8).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace qvtr {

// Internal text: UTF-8 with an explicit length, always followed by a NUL byte. It either
// views bytes owned by someone else (only fromHostString makes such a view) or owns them.
class Text {
 public:
  Text() = default;
  explicit Text(std::string owned) : owned_(std::move(owned)) {}
  // `bytes[size]` must be NUL and the bytes must outlive the Text.
  static Text view(const char* bytes, std::size_t size) noexcept {
    Text t;
    t.view_ = bytes;
    t.viewSize_ = size;
    return t;
  }

  const char* c_str() const noexcept { return view_ != nullptr ? view_ : owned_.c_str(); }
  std::size_t size() const noexcept { return view_ != nullptr ? viewSize_ : owned_.size(); }
  std::string_view str() const noexcept { return {c_str(), size()}; }
  operator std::string_view() const noexcept { return str(); }
  bool isView() const noexcept { return view_ != nullptr; }

 private:
  std::string owned_;
  const char* view_ = nullptr;
  std::size_t viewSize_ = 0;
};

// True when no byte is 0x80 or above: such text is the same in both forms.
inline bool isPlainAscii(std::string_view text) noexcept {
  // Every call scans each name: eight bytes at a time, the last eight overlapping.
  const auto word = [&](std::size_t at) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + at, sizeof w);
    return w;
  };
  std::uint64_t any = 0;
  if (text.size() >= 8) {
    for (std::size_t i = 0; i + 8 < text.size(); i += 8) any |= word(i);
    any |= word(text.size() - 8);
  } else {
    for (const char c : text) any |= static_cast<unsigned char>(c);
  }
  return (any & 0x8080808080808080u) == 0;
}

// fromHostString for text that is not plain ASCII: always converts, into owned text.
Text convertFromHostString(const char* host);

// Host text -> internal text. Plain ASCII comes back as a view onto `host`, without a copy.
// Raises "Couldn't convert string: ..." when the system cannot convert it.
inline Text fromHostString(const char* host) {
  const std::size_t length = std::strlen(host);
  if (isPlainAscii({host, length})) return Text::view(host, length);
  return convertFromHostString(host);
}

// Internal text -> new host text. Characters the code page cannot hold become its default
// character; only a failing conversion call raises.
std::string toHostString(std::string_view text);

// A fixed buffer of host text that may lack a NUL -> owning internal text that ends at the
// buffer's first NUL, or after `length` bytes when there is none.
Text fromHostBuffer(const char* bytes, std::size_t length);

}  // namespace qvtr
