/*
 * Looks files up across three sources in table order, loose files first and then the host's two
 * archive entry points, which loadHostEntryPoints stores in the shared getFileFuncs. exists and
 * getFileInfo either ask one source or walk the table, stopping at the first failure or find.
 * getFileInfo turns the found name into a "name,value1,value2" record in the result's text, and
 * readRecord with readInt32 take such a record apart again.
 */
#include "arc/file.hpp"

#include <charconv>
#include <cstring>

#include "platform/platform.hpp"

namespace arc {

// The archive entries start null; until loadHostEntryPoints fills them, a lookup in either archive
// fails instead of calling through null.
Source getFileFuncs[3] = {{"raw", nullptr}, {"qva", nullptr}, {"qv2", nullptr}};
static_assert(sizeof getFileFuncs[0].key == 4, "every key is three bytes");

namespace {

// Compared by address, so only the table's own first entry counts as the loose-file source.
bool isLoose(const Source& source) noexcept { return &source == &getFileFuncs[0]; }

// Calls one source with both values 0, and a host's entry point with a name buffer of 0xFF
// bytes (the loose-file source writes the buffer without reading it).
qvtr::Failure callSource(const qvtr::Name& name, const Source& source, char* nameBuffer,
                         std::int32_t& value1, std::int32_t& value2, bool& found) noexcept {
  value1 = 0;
  value2 = 0;
  if (isLoose(source)) return rawGetFile(name, nameBuffer, found);
  // A missing export fails with the same text a fault inside the entry point would give.
  if (source.getFile == nullptr) return {"Access Violation"};
  std::memset(nameBuffer, 0xFF, kNameBufferSize);
  found = source.getFile(name.utf8.data(), nameBuffer, &value1, &value2) != 0;
  return {};
}

}  // namespace

void loadHostEntryPoints(void* moduleHandle) noexcept {
  const auto entry = [&](const char* symbol) {
    return reinterpret_cast<QvtrGetFileFuncPtr>(platform::findSymbol(moduleHandle, symbol));
  };
  getFileFuncs[1].getFile = entry("QVAGetFile");
  getFileFuncs[2].getFile = entry("QV2GetFile");
}

const Source* findSource(const char* key) noexcept {
  for (const Source& source : getFileFuncs) {
    // Byte by byte, so that a shorter key is read no further than its NUL.
    if (key[0] == source.key[0] && key[1] == source.key[1] && key[2] == source.key[2] &&
        key[3] == '\0') {
      return &source;
    }
  }
  return nullptr;
}

qvtr::Failure rawGetFile(const qvtr::Name& name, char* nameBuffer, bool& found) noexcept {
  found = platform::pathExists(name.host.data(), name.wide);
  if (!found) return {};
  // Checked only once the file exists: a 300-byte name that exists nowhere is simply not found.
  if (name.host.size() > qvtr::kMaxNameBytes) return {"File name too long: ", name.utf8.data()};
  // Copies the NUL too; at most 256 bytes plus the NUL, so the 257-byte buffer always holds it.
  std::memcpy(nameBuffer, name.host.data(), name.host.size() + 1);
  return {};
}

qvtr::Failure exists(const qvtr::Name& name, const Source& source, bool& found) noexcept {
  char nameBuffer[kNameBufferSize];
  std::int32_t value1, value2;
  return callSource(name, source, nameBuffer, value1, value2, found);
}

qvtr::Failure exists(const qvtr::Name& name, bool& found) noexcept {
  for (const Source& source : getFileFuncs) {
    // found keeps what the last source tried said, so it is false when no source has the file.
    if (qvtr::Failure failure = exists(name, source, found); failure || found) return failure;
  }
  return {};
}

qvtr::Failure getFileInfo(const qvtr::Name& name, const Source& source,
                          qvtr::LookupResult& result) noexcept {
  // The source writes its name where the record begins.
  char* const nameBuffer = result.text;
  std::int32_t value1, value2;
  bool found = false;
  // Cleared first, so a failure or a miss leaves an empty result.
  result.found = 0;
  result.size = 0;
  if (qvtr::Failure failure = callSource(name, source, nameBuffer, value1, value2, found)) {
    return failure;
  }
  if (!found) return {};
  // A host may fill all 257 bytes without a NUL; this one bounds strlen to 256.
  nameBuffer[qvtr::kMaxNameBytes] = '\0';
  std::size_t size = std::strlen(nameBuffer);
  // A loose file's buffer holds the name the script passed, which converted already.
  if (!isLoose(source)) {
    if (qvtr::Failure failure = qvtr::fromHostBuffer(nameBuffer, size)) return failure;
  }
  result.found = 1;
  result.size = writeRecord(result.text, size, value1, value2);
  return {};
}

qvtr::Failure getFileInfo(const qvtr::Name& name, qvtr::LookupResult& result) noexcept {
  for (const Source& source : getFileFuncs) {
    if (qvtr::Failure failure = getFileInfo(name, source, result); failure || result.found) {
      return failure;
    }
  }
  return {};
}

std::size_t writeRecord(char* text, std::size_t nameSize, std::int32_t value1,
                        std::int32_t value2) noexcept {
  char* at = text + nameSize;
  *at = ',';
  // A bound of 11 characters holds the longest int32, "-2147483648". For the name "a.txt" with
  // values 12 and -3 the record is "a.txt,12,-3", size 11.
  at = std::to_chars(at + 1, at + 12, value1).ptr;
  *at = ',';
  at = std::to_chars(at + 1, at + 12, value2).ptr;
  *at = '\0';
  return static_cast<std::size_t>(at - text);
}

qvtr::Failure readRecord(char* text, std::size_t size, Record& record) noexcept {
  record.complete = false;
  const std::string_view view(text, size);
  // Searching from the right keeps commas in the name: "a,b,1,2" reads as name "a,b", 1 and 2.
  const std::size_t second = view.rfind(',');
  // With the last comma at 0 no first comma can precede it, and second - 1 would wrap.
  if (second == std::string_view::npos || second == 0) return {};
  const std::size_t first = view.rfind(',', second - 1);
  if (first == std::string_view::npos) return {};
  // Each piece ends where its comma was.
  text[first] = '\0';
  text[second] = '\0';
  record.name = text;
  if (qvtr::Failure failure = readInt32(text + first + 1, record.value1)) return failure;
  if (qvtr::Failure failure = readInt32(text + second + 1, record.value2)) return failure;
  record.complete = true;
  return {};
}

qvtr::Failure readInt32(const char* piece, std::int32_t& value) noexcept {
  const bool negative = *piece == '-';
  const char* at = negative || *piece == '+' ? piece + 1 : piece;
  // A bare sign or an empty piece fails as a conversion.
  if (*at == '\0') return {"conversion ", piece};
  // The magnitude reaches 2147483648 for the smallest value, so it is kept unsigned and
  // checked against the limit over ten before each step.
  constexpr std::uint32_t kLimitOverTen = 214748364;
  const std::uint32_t lastDigit = negative ? 8 : 7;
  std::uint32_t v = 0;
  for (; *at != '\0'; ++at) {
    const std::uint32_t d = static_cast<unsigned char>(*at) - std::uint32_t{'0'};
    if (d > 9) return {"conversion ", piece};
    // "2147483648" reaches v = 214748364 with a final digit 8 above 7 and overflows; "-2147483648"
    // passes.
    if (v > kLimitOverTen || (v == kLimitOverTen && d > lastDigit)) {
      return {"Error: overflow ", piece};
    }
    v = v * 10 + d;
  }
  // Negating in 64 bits turns the magnitude 2147483648 into the smallest int32 without unsigned
  // wrap.
  value = static_cast<std::int32_t>(negative ? 0 - static_cast<std::int64_t>(v) : v);
  return {};
}

}  // namespace arc
