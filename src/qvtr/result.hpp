// What a file-record lookup hands back to the script functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qvtr {

// A source writes at most 256 bytes of host text as a record's name, and each host byte
// becomes at most three bytes of internal text; each value takes at most 11 characters.
inline constexpr std::size_t kMaxHostNameBytes = 256;
inline constexpr std::size_t kMaxRecordNameBytes = 3 * kMaxHostNameBytes;
inline constexpr std::size_t kMaxRecordTextBytes = kMaxRecordNameBytes + 2 * (1 + 11);

// The file record text "name,value1,value2", in storage of its own: a call keeps it on its
// stack, so a found file costs no allocation and leaves nothing to release.
class RecordText {
 public:
  // Only the terminator is written: the bytes are filled by whoever writes a record.
  RecordText() noexcept { bytes_[0] = '\0'; }

  std::string_view view() const noexcept { return {bytes_, size_}; }
  std::size_t size() const noexcept { return size_; }
  char* data() noexcept { return bytes_; }
  // Known from the name as it is written: the values are always plain ASCII.
  bool isPlainAscii() const noexcept { return ascii_; }
  // The text is now the first `size` bytes of data(); a NUL follows them.
  void resize(std::size_t size, bool plainAscii) noexcept {
    size_ = size;
    ascii_ = plainAscii;
    bytes_[size] = '\0';
  }

 private:
  char bytes_[kMaxRecordTextBytes + 1];
  std::size_t size_ = 0;
  bool ascii_ = true;
};

struct LookupResult {
  std::int32_t found = 0;  // 1 when a source has the file
  RecordText text;         // the file record text when found, empty otherwise
  // The name buffer the source wrote, when found: the record's name in host text, up to its
  // first NUL. `hostNameConvertsBack` tells whether it is the host text of the record's name
  // too; it may not be when the source wrote bytes that are no character of the code page.
  char hostName[kMaxHostNameBytes + 1];
  bool hostNameConvertsBack = true;
};

}  // namespace qvtr
