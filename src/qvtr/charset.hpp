// Host text (NUL-terminated, the system's ANSI code page) <-> internal text (UTF-8).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace qvtr {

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

// Internal text: UTF-8 with an explicit length, always followed by a NUL byte. It either
// views plain ASCII owned by someone else (only fromHostString makes such a view) or owns
// its bytes. Whether it is plain ASCII is found once, when it is made.
class Text {
 public:
  Text() = default;
  // Owns a copy of `bytes`.
  explicit Text(std::string_view bytes)
      : owned_(new char[bytes.size() + 1]), size_(bytes.size()), ascii_(qvtr::isPlainAscii(bytes)) {
    std::memcpy(owned_.get(), bytes.data(), bytes.size());
    owned_[bytes.size()] = '\0';
    data_ = owned_.get();
  }
  // `bytes[size]` must be NUL, the bytes plain ASCII, and they must outlive the Text.
  static Text view(const char* bytes, std::size_t size) noexcept {
    Text t;
    t.data_ = bytes;
    t.size_ = size;
    return t;
  }

  // A view of this text's bytes, which must outlive the view.
  Text borrowed() const noexcept {
    Text t = view(data_, size_);
    t.ascii_ = ascii_;
    return t;
  }

  const char* c_str() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  std::string_view str() const noexcept { return {data_, size_}; }
  operator std::string_view() const noexcept { return str(); }
  bool isView() const noexcept { return owned_ == nullptr; }
  bool isPlainAscii() const noexcept { return ascii_; }

 private:
  std::unique_ptr<char[]> owned_;
  const char* data_ = "";
  std::size_t size_ = 0;
  bool ascii_ = true;
};

// fromHostString for text that is not plain ASCII: always converts, into owned text.
Text convertFromHostString(const char* host);

// Host text -> internal text. Plain ASCII comes back as a view onto `host`, without a copy.
// Raises "Couldn't convert string: ..." when the system cannot convert it.
inline Text fromHostString(const char* host) {
  const std::size_t length = std::strlen(host);
  if (isPlainAscii({host, length})) return Text::view(host, length);
  return convertFromHostString(host);
}

// The same, but text that has to be converted is kept in `holder`, and a view of it comes
// back: the caller chooses where the converted bytes live.
inline Text fromHostString(const char* host, Text& holder) {
  const std::size_t length = std::strlen(host);
  if (isPlainAscii({host, length})) return Text::view(host, length);
  holder = convertFromHostString(host);
  return holder.borrowed();
}

// Internal text -> new host text. Characters the code page cannot hold become its default
// character; only a failing conversion call raises.
std::string toHostString(std::string_view text);

// A fixed buffer of host text that may lack a NUL -> owning internal text that ends at the
// buffer's first NUL, or after `length` bytes when there is none.
Text fromHostBuffer(const char* bytes, std::size_t length);

}  // namespace qvtr
