// Sources of data files, the lookups across them, and the file record text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"
#include "qvtr/charset.hpp"
#include "qvtr/result.hpp"

namespace arc {

// A source's lookup entry point: name (NUL-terminated UTF-8), the name buffer, value1,
// value2; non-zero when the source has the file. The host's entry points are cdecl.
using QvtrGetFileFuncPtr = std::int32_t(ZOVUR_CDECL*)(const char* name, char* nameBuffer,
                                                      std::int32_t* value1,
                                                      std::int32_t* value2);

// A source writes at most kMaxNameBytes of host text and a NUL into the name buffer.
inline constexpr std::size_t kMaxNameBytes = qvtr::kMaxHostNameBytes;
inline constexpr std::size_t kNameBufferSize = kMaxNameBytes + 1;

// ---- registry ----

// Key -> entry point; an entry the host does not export is stored empty (null). It holds the
// three keys and is searched on every call, so it is a short array rather than a tree.
class FileFuncMap {
 public:
  struct Entry {
    std::string_view first;  // the key; the registry's keys are literals
    QvtrGetFileFuncPtr second;
    // The key's three bytes as one number, its fourth byte zero; all ones in an empty slot.
    std::uint32_t packed = ~std::uint32_t{0};
  };

  const Entry* begin() const noexcept { return entries_.data(); }
  const Entry* end() const noexcept { return entries_.data() + size_; }
  std::size_t size() const noexcept { return size_; }
  const Entry* find(std::string_view key) const noexcept { return orEnd(lookup(key)); }
  // The same for a NUL-terminated key, read no further than a held key and its NUL.
  const Entry* find(const char* key) const noexcept { return orEnd(lookup(key)); }
  // find(), but null when no slot holds the key. Every call matches its key here, so it is
  // written where the call can inline it.
  const Entry* lookup(std::string_view key) const noexcept {
    // Every held key is three bytes, so a key is compared as one number, not byte by byte.
    return key.size() == kKeySize ? held(packKey(key)) : nullptr;
  }
  const Entry* lookup(const char* key) const noexcept {
    // Three bytes and the NUL read as one number: a packed key's fourth byte is zero.
    if (key[0] == '\0' || key[1] == '\0' || key[2] == '\0') return nullptr;
    std::uint32_t packed;
    std::memcpy(&packed, key, sizeof packed);
    return held(packed);
  }
  std::size_t count(std::string_view key) const noexcept { return find(key) != end() ? 1 : 0; }
  // Raises std::out_of_range for a key the map does not hold.
  QvtrGetFileFuncPtr at(std::string_view key) const;
  // `key` must be three bytes and outlive the map.
  void insert_or_assign(std::string_view key, QvtrGetFileFuncPtr entryPoint);

 private:
  static constexpr std::size_t kKeySize = 3;
  static std::uint32_t packKey(std::string_view key) noexcept {
    std::uint32_t packed = 0;
    std::memcpy(&packed, key.data(), kKeySize);
    return packed;
  }
  // The slot holding a packed key, or null.
  const Entry* held(std::uint32_t packed) const noexcept {
    // Every slot is compared, held or not: an empty one holds a number no key packs to.
    for (const Entry& entry : entries_) {
      if (entry.packed == packed) return &entry;
    }
    return nullptr;
  }
  const Entry* orEnd(const Entry* entry) const noexcept { return entry != nullptr ? entry : end(); }

  std::array<Entry, 3> entries_{};
  std::size_t size_ = 0;
};

namespace detail {
extern FileFuncMap fileFuncs;
}

inline const FileFuncMap& getFileFuncs() noexcept { return detail::fileFuncs; }

// The keys the keyless lookups try, in order: loose files shadow the archives.
inline constexpr std::array<std::string_view, 3> searchOrder{"raw", "qva", "qv2"};

// Resolves the host's entry points from `moduleHandle` and fills the registry.
void loadHostEntryPoints(void* moduleHandle);

// The registry's entry for `key`, or null when no source has that key.
inline const FileFuncMap::Entry* findSource(std::string_view key) noexcept {
  return getFileFuncs().lookup(key);
}
// The same for a NUL-terminated key, matched as its bytes stand.
inline const FileFuncMap::Entry* findSource(const char* key) noexcept {
  return getFileFuncs().lookup(key);
}
// The same, raising "Unknown Key: <key>" when no source has it.
const FileFuncMap::Entry& requireSource(std::string_view key);

// ---- loose files on disk ----

// Same arguments as the host's entry points; always called directly, never through the
// registry. Raises when the name exists but does not fit the name buffer.
std::int32_t rawGetFile(const char* name, char* nameBuffer, std::int32_t* value1,
                        std::int32_t* value2);

// ---- lookups (the registry must be bound) ----

bool exists(const qvtr::Text& name, std::string_view key);
qvtr::LookupResult getFileInfo(const qvtr::Text& name, std::string_view key);
bool exists(const qvtr::Text& name);
qvtr::LookupResult getFileInfo(const qvtr::Text& name);
// The keyed lookups for a source already found, and both lookups into `result`.
bool exists(const qvtr::Text& name, const FileFuncMap::Entry& source);
void getFileInfo(const qvtr::Text& name, const FileFuncMap::Entry& source,
                 qvtr::LookupResult& result);
void getFileInfo(const qvtr::Text& name, qvtr::LookupResult& result);

// ---- file record text: "name,value1,value2" ----

std::string writeRecord(std::string_view recordName, std::int32_t value1, std::int32_t value2);
// The same record written over `out`, which keeps whether the name is plain ASCII; a record
// name is at most kMaxRecordNameBytes long.
void writeRecord(qvtr::RecordText& out, const qvtr::Text& recordName, std::int32_t value1,
                 std::int32_t value2);

// The values of a record whose name, not plain ASCII, is already the first `nameSize` bytes
// of `out`.
void writeRecordValues(qvtr::RecordText& out, std::size_t nameSize, std::int32_t value1,
                       std::int32_t value2);

// Cuts at every comma and keeps every piece, empty ones included; empty text gives none.
std::vector<std::string_view> splitRecord(std::string_view text);

// The fields of a record read from the right: value2 is the last piece, value1 the one
// before it, and the name everything before that, commas and all. False when the text
// has fewer than three pieces.
struct RecordFields {
  std::string_view name;
  std::string_view value1;
  std::string_view value2;
};
[[nodiscard]] bool readRecordFields(std::string_view text, RecordFields& fields) noexcept;

enum class IntStatus { ok, malformed, overflow };

// Strict decimal int32: optional leading sign with at least one digit after it, digits
// only, leading zeros allowed; the first problem from the left decides the status.
[[nodiscard]] IntStatus parseInt32(std::string_view piece, std::int32_t& value) noexcept;

// parseInt32 that raises "Error: overflow <piece>" or "conversion <piece>".
[[nodiscard]] std::int32_t readInt32(std::string_view piece);

}  // namespace arc
