#include "arc/file.hpp"

#include <charconv>
#include <cstring>
#include <stdexcept>

namespace arc {

FileFuncMap detail::fileFuncs;
using detail::fileFuncs;

namespace {

std::runtime_error failure(std::string_view prefix, std::string_view subject) {
  std::string message;
  message.reserve(prefix.size() + subject.size());
  message.append(prefix).append(subject);
  return std::runtime_error(message);
}

// One call of one source: the name buffer and the two values it fills.
struct SourceCall {
  char* nameBuffer;  // kNameBufferSize bytes
  std::int32_t value1;
  std::int32_t value2;
};

// Every byte of the name buffer set to 0xFF. Written as word stores: the inlined memset of
// this size is `rep stos`, whose start-up alone costs more than the whole fill.
void fillNameBuffer(char* buffer) noexcept {
  const std::uint64_t ones = ~std::uint64_t{0};
  for (std::size_t i = 0; i + sizeof ones <= kNameBufferSize; i += sizeof ones) {
    std::memcpy(buffer + i, &ones, sizeof ones);
  }
  buffer[kNameBufferSize - 1] = '\xFF';
}

bool isLoose(const FileFuncMap::Entry& source) noexcept { return source.second == &rawGetFile; }

// The host text of a loose name that is not plain ASCII: the bytes the script passed where
// they are known, else converted into `room`. Null data when it is longer than the room.
std::string_view looseHostName(const qvtr::Text& name, char (&room)[kNameBufferSize]) {
  if (const char* const known = name.hostText()) {
    // Where host text is UTF-8 the name views the very bytes it came from.
    return {known, known == name.c_str() ? name.size() : std::strlen(known)};
  }
  const std::size_t size = qvtr::toHostString(name, room, sizeof room);
  if (size == std::string_view::npos) return {};
  return {room, size};
}

// findLooseFile for a name that is not plain ASCII; the wide query, when it is the one, has
// found the path already. `room` receives the host text of the name when it had to be made.
[[gnu::noinline]] bool findLooseName(const qvtr::Text& name, bool wide,
                                     char (&room)[kNameBufferSize], std::string_view& host) {
  host = looseHostName(name, room);
  if (!wide) {
    // A name longer than the name buffer is made whole only for the query that needs it.
    const std::string whole = host.data() == nullptr ? qvtr::toHostString(name) : std::string();
    if (!platform::pathExistsHost(host.data() != nullptr ? host.data() : whole.c_str())) {
      return false;
    }
  }
  if (host.data() == nullptr || host.size() > kMaxNameBytes) {
    throw failure("File name too long: ", name);
  }
  return true;
}

// The wide query on a loose name: on the UTF-16 its conversion made, where it kept it.
inline bool pathExistsWide(const qvtr::Text& name) {
  if (!platform::kHostTextIsUtf8 && !name.isPlainAscii() && name.wideText() != nullptr) {
    return platform::pathExistsWide(name.wideText());
  }
  return platform::pathExistsWide(name.c_str());
}

// Whether the loose path exists. One that exists but whose host text does not fit the name
// buffer raises, naming it.
inline bool findLooseFile(const qvtr::Text& name) {
  // The wide query comes first: a missing name costs no conversion.
  const bool wide = platform::wideFileQuery();
  if (wide && !pathExistsWide(name)) return false;
  if (!name.isPlainAscii()) {
    // Where host text is UTF-8 the name is its own host text, and the wide query was the one.
    if (name.hostText() == name.c_str()) {
      if (name.size() > kMaxNameBytes) throw failure("File name too long: ", name);
      return true;
    }
    char room[kNameBufferSize];
    std::string_view host;
    return findLooseName(name, wide, room, host);
  }
  if (!wide && !platform::pathExistsHost(name.c_str())) return false;
  if (name.size() > kMaxNameBytes) throw failure("File name too long: ", name);
  return true;
}

// The loose-file source: the name as asked, in host text, into the name buffer.
bool getLooseFile(const qvtr::Text& name, char* nameBuffer) {
  if (name.isPlainAscii()) {
    if (!findLooseFile(name)) return false;
    std::memcpy(nameBuffer, name.c_str(), name.size() + 1);
    return true;
  }
  const bool wide = platform::wideFileQuery();
  if (wide && !pathExistsWide(name)) return false;
  char room[kNameBufferSize];
  std::string_view host;
  if (!findLooseName(name, wide, room, host)) return false;
  std::memcpy(nameBuffer, host.data(), host.size());
  nameBuffer[host.size()] = '\0';
  return true;
}

// Calls a host's entry point with a filled name buffer and zeroed values.
inline bool callHostSource(const qvtr::Text& name, const FileFuncMap::Entry& source,
                           SourceCall& call) {
  call.value1 = 0;
  call.value2 = 0;
  if (source.second == nullptr) throw std::runtime_error("Access Violation");
  fillNameBuffer(call.nameBuffer);
  return source.second(name.c_str(), call.nameBuffer, &call.value1, &call.value2) != 0;
}

// Calls one source. The loose-file source never reads the buffer, so it is not filled.
bool callSource(const qvtr::Text& name, const FileFuncMap::Entry& source, SourceCall& call) {
  if (!isLoose(source)) return callHostSource(name, source, call);
  call.value1 = 0;
  call.value2 = 0;
  return getLooseFile(name, call.nameBuffer);
}

}  // namespace

QvtrGetFileFuncPtr FileFuncMap::at(std::string_view key) const {
  const Entry* const entry = find(key);
  if (entry == end()) throw std::out_of_range("no source under that key");
  return entry->second;
}

void FileFuncMap::insert_or_assign(std::string_view key, QvtrGetFileFuncPtr entryPoint) {
  const auto at = static_cast<std::size_t>(find(key) - begin());
  if (at == size_) {
    if (key.size() != kKeySize) throw std::invalid_argument("a source key is three bytes");
    if (size_ == entries_.size()) throw std::length_error("the registry holds three sources");
    entries_[at].first = key;
    entries_[at].packed = packKey(key);
    ++size_;
  }
  entries_[at].second = entryPoint;
}

void loadHostEntryPoints(void* moduleHandle) {
  const auto entry = [&](const char* symbol) {
    return reinterpret_cast<QvtrGetFileFuncPtr>(platform::findSymbol(moduleHandle, symbol));
  };
  // In the search order, so that a held key is found after as few comparisons as it can be.
  fileFuncs.insert_or_assign("raw", &rawGetFile);
  fileFuncs.insert_or_assign("qva", entry("QVAGetFile"));
  fileFuncs.insert_or_assign("qv2", entry("QV2GetFile"));
}

const FileFuncMap::Entry& requireSource(std::string_view key) {
  const FileFuncMap::Entry* const source = findSource(key);
  if (source == nullptr) throw failure("Unknown Key: ", key);
  return *source;
}

std::int32_t rawGetFile(const char* name, char* nameBuffer, std::int32_t* value1,
                        std::int32_t* value2) {
  *value1 = 0;
  *value2 = 0;
  const std::string_view text(name);
  // Internal text whose host text is not known: it is converted for the name buffer.
  const qvtr::Text asked = qvtr::isPlainAscii(text)
                               ? qvtr::Text::view(name, text.size())
                               : qvtr::Text::converted(name, text.size(), nullptr);
  return getLooseFile(asked, nameBuffer) ? 1 : 0;
}

bool exists(const qvtr::Text& name, const FileFuncMap::Entry& source) {
  if (isLoose(source)) return findLooseFile(name);
  char nameBuffer[kNameBufferSize];
  SourceCall call{nameBuffer, 0, 0};
  return callHostSource(name, source, call);
}

bool exists(const qvtr::Text& name, std::string_view key) {
  return exists(name, requireSource(key));
}

void getFileInfo(const qvtr::Text& name, const FileFuncMap::Entry& source,
                 qvtr::LookupResult& result) {
  result.found = 0;
  result.text.resize(0, true);
  SourceCall call{result.hostName, 0, 0};
  if (!callSource(name, source, call)) return;
  call.nameBuffer[kMaxNameBytes] = '\0';
  result.found = 1;
  // Plain ASCII reads back unchanged, so the record is written straight from the buffer.
  const std::size_t length = std::strlen(call.nameBuffer);
  if (qvtr::isPlainAscii({call.nameBuffer, length})) {
    const qvtr::Text recordName = qvtr::Text::view(call.nameBuffer, length);
    return writeRecord(result.text, recordName, call.value1, call.value2);
  }
  // A loose file's buffer holds the host text the name came from, which reads back as the
  // name itself: it is not converted a second time.
  std::size_t size;
  if (isLoose(source) && name.hostText() != nullptr) {
    size = name.size();
    if (size > qvtr::kMaxRecordNameBytes) throw std::length_error("record name too long");
    std::memcpy(result.text.data(), name.c_str(), size);
    result.hostNameConvertsBack = true;
  } else {
    size = qvtr::fromHostBuffer(call.nameBuffer, length, result.text.data(),
                                result.hostNameConvertsBack);
  }
  writeRecordValues(result.text, size, call.value1, call.value2);
}

qvtr::LookupResult getFileInfo(const qvtr::Text& name, std::string_view key) {
  qvtr::LookupResult result;
  getFileInfo(name, requireSource(key), result);
  return result;
}

bool exists(const qvtr::Text& name) {
  for (const auto key : searchOrder) {
    if (exists(name, requireSource(key))) return true;
  }
  return false;
}

void getFileInfo(const qvtr::Text& name, qvtr::LookupResult& result) {
  for (const auto key : searchOrder) {
    getFileInfo(name, requireSource(key), result);
    if (result.found == 1) return;
  }
}

qvtr::LookupResult getFileInfo(const qvtr::Text& name) {
  qvtr::LookupResult result;
  getFileInfo(name, result);
  return result;
}

namespace {

// Writes ",value1,value2" at `out`, which has room for 24 bytes; returns its end.
char* writeValues(char* out, std::int32_t value1, std::int32_t value2) noexcept {
  *out = ',';
  char* end = std::to_chars(out + 1, out + 12, value1).ptr;
  *end = ',';
  return std::to_chars(end + 1, end + 12, value2).ptr;
}

}  // namespace

void writeRecord(qvtr::RecordText& out, const qvtr::Text& recordName, std::int32_t value1,
                 std::int32_t value2) {
  if (recordName.size() > qvtr::kMaxRecordNameBytes) {
    throw std::length_error("a record name is longer than any source writes");
  }
  std::memcpy(out.data(), recordName.c_str(), recordName.size());
  char* const end = writeValues(out.data() + recordName.size(), value1, value2);
  out.resize(static_cast<std::size_t>(end - out.data()), recordName.isPlainAscii());
}

void writeRecordValues(qvtr::RecordText& out, std::size_t nameSize, std::int32_t value1,
                       std::int32_t value2) {
  char* const end = writeValues(out.data() + nameSize, value1, value2);
  out.resize(static_cast<std::size_t>(end - out.data()), false);
}

std::string writeRecord(std::string_view recordName, std::int32_t value1, std::int32_t value2) {
  char values[2 * 12];
  const char* const end = writeValues(values, value1, value2);
  std::string text;
  text.reserve(recordName.size() + static_cast<std::size_t>(end - values));
  text.append(recordName).append(values, static_cast<std::size_t>(end - values));
  return text;
}

std::vector<std::string_view> splitRecord(std::string_view text) {
  std::vector<std::string_view> pieces;
  if (text.empty()) return pieces;
  std::size_t start = 0;
  for (std::size_t comma; (comma = text.find(',', start)) != std::string_view::npos;) {
    pieces.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

bool readRecordFields(std::string_view text, RecordFields& fields) noexcept {
  // One pass from the right: the last comma ends value1, the one before it ends the name.
  const auto commaBefore = [&](std::size_t end) {
    while (end > 0) {
      if (text[--end] == ',') return end;
    }
    return std::string_view::npos;
  };
  const std::size_t second = commaBefore(text.size());
  if (second == std::string_view::npos) return false;
  const std::size_t first = commaBefore(second);
  if (first == std::string_view::npos) return false;
  const char* const at = text.data();
  fields.name = {at, first};
  fields.value1 = {at + first + 1, second - first - 1};
  fields.value2 = {at + second + 1, text.size() - second - 1};
  return true;
}

IntStatus parseInt32(std::string_view piece, std::int32_t& value) noexcept {
  if (piece.empty()) return IntStatus::malformed;
  std::size_t i = 0;
  const bool negative = piece[0] == '-';
  if (negative || piece[0] == '+') {
    if (piece.size() == 1) return IntStatus::malformed;
    i = 1;
  }
  // The magnitude reaches 2147483648 for the smallest value, so it is kept unsigned and
  // checked against the limit over ten before each step.
  constexpr std::uint32_t kLimitOverTen = 214748364;
  const std::uint32_t lastDigit = negative ? 8 : 7;
  std::uint32_t v = 0;
  for (; i < piece.size(); ++i) {
    // Below '0' wraps round to a large number: one comparison tells a digit.
    const std::uint32_t d = static_cast<unsigned char>(piece[i]) - std::uint32_t{'0'};
    if (d > 9) return IntStatus::malformed;
    if (v >= kLimitOverTen && (v > kLimitOverTen || d > lastDigit)) return IntStatus::overflow;
    v = v * 10 + d;
  }
  const auto magnitude = static_cast<std::int64_t>(v);
  value = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
  return IntStatus::ok;
}

std::int32_t readInt32(std::string_view piece) {
  std::int32_t value = 0;
  switch (parseInt32(piece, value)) {
    case IntStatus::ok:
      return value;
    case IntStatus::overflow:
      throw failure("Error: overflow ", piece);
    case IntStatus::malformed:
      break;
  }
  throw failure("conversion ", piece);
}

}  // namespace arc
