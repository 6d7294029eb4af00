// Host text (NUL-terminated, the system's ANSI code page) <-> internal text (UTF-8).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.hpp"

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

// The forms a converted text came from, both NUL-terminated: its host text, or null when
// converting the text back may not give those bytes again, and its UTF-16 where the
// conversion went through it, else null.
struct HostForms {
  const char* host;
  const platform::WideChar* wide;
};

// `forms.host` when the text converts back to it: checked on the UTF-16, where there is one.
const char* hostTextOf(const HostForms& forms) noexcept;

// Internal text: UTF-8 with an explicit length, always followed by a NUL byte. It either
// views bytes owned by someone else (only fromHostString makes such a view) or owns its
// bytes. Whether it is plain ASCII is found once, when it is made; so are the forms it was
// converted from, which a call uses instead of converting it again.
class Text {
 public:
  Text() = default;
  // Owns a copy of `bytes`.
  explicit Text(std::string_view bytes)
      : owned_(new char[bytes.size() + 1]),
        size_(static_cast<Size>(bytes.size())),
        ascii_(qvtr::isPlainAscii(bytes)) {
    std::memcpy(owned_.get(), bytes.data(), bytes.size());
    owned_[bytes.size()] = '\0';
    data_ = owned_.get();
  }
  // `bytes[size]` must be NUL, the bytes plain ASCII, and they must outlive the Text.
  static Text view(const char* bytes, std::size_t size) noexcept {
    Text t;
    t.data_ = bytes;
    t.size_ = static_cast<Size>(size);
    return t;
  }
  // A view of converted text that is not plain ASCII, `bytes[size]` NUL, and the forms it came
  // from (or null when none is known). All must outlive the Text.
  static Text converted(const char* bytes, std::size_t size, const HostForms* forms) noexcept {
    Text t = view(bytes, size);
    t.ascii_ = false;
    t.forms_ = forms;
    return t;
  }

  // A view of this text's bytes, which must outlive the view.
  Text borrowed() const noexcept {
    Text t = view(data_, size_);
    t.ascii_ = ascii_;
    t.forms_ = forms_;
    return t;
  }

  const char* c_str() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  std::string_view str() const noexcept { return {data_, size_}; }
  operator std::string_view() const noexcept { return str(); }
  bool isView() const noexcept { return owned_ == nullptr; }
  bool isPlainAscii() const noexcept { return ascii_; }
  // The NUL-terminated host text of this text without converting it, or null when only a
  // conversion can tell (toHostString): plain ASCII is its own, converted text keeps its source.
  const char* hostText() const noexcept {
    if (ascii_) return data_;
    if (forms_ == nullptr) return nullptr;
    // Only UTF-16 made from a code page needs looking at, and only when a call asks.
    return forms_->wide == nullptr ? forms_->host : hostTextOf(*forms_);
  }
  // The NUL-terminated UTF-16 of a converted text that went through it, else null.
  const platform::WideChar* wideText() const noexcept {
    return forms_ != nullptr ? forms_->wide : nullptr;
  }

 private:
  // A name is far shorter than 4 GiB: a 32-bit size keeps a Text to four words, which every
  // call copies.
  using Size = std::uint32_t;

  std::unique_ptr<char[]> owned_;
  const char* data_ = "";
  const HostForms* forms_ = nullptr;
  Size size_ = 0;
  bool ascii_ = true;
};

// The most bytes of host text whose conversion a call keeps on its stack; longer texts are
// converted onto the heap. One host byte becomes at most three bytes of internal text, and
// at most one UTF-16 unit.
inline constexpr std::size_t kShortHostBytes = 256;
inline constexpr std::size_t kShortTextBytes = 3 * kShortHostBytes;

// Room for the conversion of a short host text, for a call to keep in its own frame: the
// internal text and the forms it came from. Left unfilled when made: only a conversion
// writes it.
struct TextRoom {
  // No member initialisers: making a room on every call writes nothing.
  TextRoom() noexcept {}
  HostForms forms;
  platform::WideChar wide[kShortHostBytes + 1];
  char bytes[kShortTextBytes + 1];
};

// fromHostString for text that is not plain ASCII: always converts, into owned text.
Text convertFromHostString(const char* host);
// The same into `room` when it fits, giving back a view of it; a longer text comes back owned.
// Where host text is UTF-8 it is only checked, and the view is onto `host` itself.
Text convertFromHostString(const char* host, std::size_t length, TextRoom& room);

// Host text -> internal text. Plain ASCII comes back as a view onto `host`, without a copy.
// Raises "Couldn't convert string: ..." when the system cannot convert it.
inline Text fromHostString(const char* host) {
  const std::size_t length = std::strlen(host);
  if (isPlainAscii({host, length})) return Text::view(host, length);
  return convertFromHostString(host);
}

// The same, but text that has to be converted is kept in `room` when it fits, and a view of
// it comes back: the caller chooses where the converted bytes live. Only a text too long for
// the room comes back owning its bytes.
inline Text fromHostString(const char* host, TextRoom& room) {
  const std::size_t length = std::strlen(host);
  if (isPlainAscii({host, length})) return Text::view(host, length);
  return convertFromHostString(host, length, room);
}

// Internal text -> new host text. Characters the code page cannot hold become its default
// character; only a failing conversion call raises.
std::string toHostString(std::string_view text);
// The same written at `out` with its NUL; returns its size, or npos (with nothing promised of
// `out`) when it needs more than `capacity` bytes with the NUL.
std::size_t toHostString(std::string_view text, char* out, std::size_t capacity);

// A fixed buffer of host text that may lack a NUL -> owning internal text that ends at the
// buffer's first NUL, or after `length` bytes when there is none.
Text fromHostBuffer(const char* bytes, std::size_t length);

// A NUL-terminated host text of `length` bytes (at most kShortHostBytes, not plain ASCII) ->
// its internal text written at `out`, which has room for kShortTextBytes; returns its size.
// `convertsBack` tells whether toHostString of the result gives `host` again.
std::size_t fromHostBuffer(const char* host, std::size_t length, char* out, bool& convertsBack);

}  // namespace qvtr
