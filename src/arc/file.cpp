#include "arc/file.hpp"

#include <charconv>
#include <cstring>

#include "platform/platform.hpp"

namespace arc {

Source getFileFuncs[3] = {{"raw", nullptr}, {"qva", nullptr}, {"qv2", nullptr}};

namespace {

bool isLoose(const Source& source) noexcept { return &source == &getFileFuncs[0]; }

// Calls one source with a name buffer of 0xFF bytes and both values 0.
qvtr::Failure callSource(const qvtr::Name& name, const Source& source, char* nameBuffer,
                         std::int32_t& value1, std::int32_t& value2, bool& found) noexcept {
  std::memset(nameBuffer, 0xFF, kNameBufferSize);
  value1 = 0;
  value2 = 0;
  if (isLoose(source)) return rawGetFile(name, nameBuffer, found);
  if (source.getFile == nullptr) return {"Access Violation"};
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

const Source* findSource(std::string_view key) noexcept {
  for (const Source& source : getFileFuncs) {
    if (source.key == key) return &source;
  }
  return nullptr;
}

qvtr::Failure rawGetFile(const qvtr::Name& name, char* nameBuffer, bool& found) noexcept {
  found = platform::pathExists(name.host.data(), name.wide);
  if (!found) return {};
  if (name.host.size() > qvtr::kMaxNameBytes) return {"File name too long: ", name.utf8};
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
    if (qvtr::Failure failure = exists(name, source, found); failure || found) return failure;
  }
  return {};
}

qvtr::Failure getFileInfo(const qvtr::Name& name, const Source& source,
                          qvtr::LookupResult& result) noexcept {
  char nameBuffer[kNameBufferSize];
  std::int32_t value1, value2;
  bool found = false;
  result.found = 0;
  result.size = 0;
  if (qvtr::Failure failure = callSource(name, source, nameBuffer, value1, value2, found)) {
    return failure;
  }
  if (!found) return {};
  nameBuffer[qvtr::kMaxNameBytes] = '\0';
  std::size_t size = std::strlen(nameBuffer);
  // A loose file's buffer holds the name the script passed, which converted already.
  if (isLoose(source)) {
    std::memcpy(result.text, nameBuffer, size);
  } else if (qvtr::Failure failure =
                 qvtr::fromHostBuffer(nameBuffer, size, result.text, size)) {
    return failure;
  }
  result.found = 1;
  result.size = writeRecord(result.text, {result.text, size}, value1, value2);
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

std::size_t writeRecord(char* out, std::string_view name, std::int32_t value1,
                        std::int32_t value2) noexcept {
  std::memmove(out, name.data(), name.size());
  char* at = out + name.size();
  *at = ',';
  at = std::to_chars(at + 1, at + 12, value1).ptr;
  *at = ',';
  at = std::to_chars(at + 1, at + 12, value2).ptr;
  return static_cast<std::size_t>(at - out);
}

qvtr::Failure readRecord(std::string_view text, Record& record) noexcept {
  const std::size_t second = text.rfind(',');
  if (second == std::string_view::npos || second == 0) return {};
  const std::size_t first = text.rfind(',', second - 1);
  if (first == std::string_view::npos) return {};
  const char* const at = text.data();
  record.name = {at, first};
  if (qvtr::Failure failure = readInt32({at + first + 1, second - first - 1}, record.value1)) {
    return failure;
  }
  if (qvtr::Failure failure = readInt32({at + second + 1, text.size() - second - 1}, record.value2)) {
    return failure;
  }
  record.complete = true;
  return {};
}

qvtr::Failure readInt32(std::string_view piece, std::int32_t& value) noexcept {
  const bool negative = !piece.empty() && piece[0] == '-';
  std::size_t i = negative || (!piece.empty() && piece[0] == '+') ? 1 : 0;
  if (i == piece.size()) return {"conversion ", piece};
  // The magnitude reaches 2147483648 for the smallest value, so it is kept unsigned and
  // checked against the limit over ten before each step.
  constexpr std::uint32_t kLimitOverTen = 214748364;
  const std::uint32_t lastDigit = negative ? 8 : 7;
  std::uint32_t v = 0;
  for (; i < piece.size(); ++i) {
    const std::uint32_t d = static_cast<unsigned char>(piece[i]) - std::uint32_t{'0'};
    if (d > 9) return {"conversion ", piece};
    if (v > kLimitOverTen || (v == kLimitOverTen && d > lastDigit)) {
      return {"Error: overflow ", piece};
    }
    v = v * 10 + d;
  }
  value = static_cast<std::int32_t>(negative ? 0 - static_cast<std::int64_t>(v) : v);
  return {};
}

}  // namespace arc
