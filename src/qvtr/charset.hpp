// Host text (NUL-terminated, the system's ANSI code page) <-> internal text (UTF-8).
#pragma once

#include <cstddef>
#include <cstdlib>
#include <string_view>

#include "platform/platform.hpp"
#include "qvtr/result.hpp"

namespace qvtr {

// The most bytes of host text whose forms a call keeps on its stack.
inline constexpr std::size_t kShortBytes = 256;

// An asked name (or key) in each form a lookup uses, each made once from its host text.
struct Name {
  std::string_view host;  // as the script passed it, NUL-terminated
  std::string_view utf8;  // internal text, NUL-terminated: `host` itself where they agree
  // NUL-terminated; null where host text is UTF-8, and for a plain ASCII name of at most
  // kShortBytes, which the file query widens itself
  const platform::WideChar* wide;
};

// Where a conversion writes a name's forms: on the stack for a short name, else on the heap,
// which release() gives back. Unwritten until a conversion writes it.
struct NameRoom {
  NameRoom() noexcept {}
  platform::WideChar wide[kShortBytes + 1];
  char utf8[kMaxBytesPerUnit * kShortBytes + 1];
  void* heap = nullptr;
};
inline void release(NameRoom& room) noexcept {
  if (room.heap == nullptr) return;
  std::free(room.heap);
  room.heap = nullptr;
}

bool isPlainAscii(std::string_view text) noexcept;
bool isUtf8(std::string_view text) noexcept;

// Host text -> its forms, written in `room`. Fails with the system's reason, or when memory
// runs out.
Failure fromHostString(const char* host, NameRoom& room, Name& name) noexcept;

// The name a source wrote into a name buffer (`size` bytes of host text at `text`, at most
// kMaxNameBytes, in a room of kMaxBytesPerUnit * kMaxNameBytes + 1 bytes) made, in place,
// what the script receives: the bytes as written, but those that are no character of the code
// page become its default character. Checked as converting it would check it.
Failure fromHostBuffer(char* text, std::size_t& size) noexcept;

// Internal text -> host text written from `out` up to `end`, cut at a character's end when it
// does not fit; returns the end of what it wrote. Characters the code page lacks become its
// default character.
char* toHostString(std::string_view text, char* out, char* end) noexcept;

}  // namespace qvtr
