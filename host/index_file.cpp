// The index file format: reading a file, checking each entry, and the messages that say what
// is wrong and where. docs/host.md states the format; this file is what it describes.

#include "index_file.h"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "program_os.h"

namespace host {

bool isUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length;
    std::uint32_t min;
    std::uint32_t cp;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2, min = 0x80, cp = lead & 0x1Fu;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, min = 0x800, cp = lead & 0x0Fu;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, min = 0x10000, cp = lead & 0x07u;
    } else {
      return false;
    }
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (next & 0x3Fu);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

namespace {

// A field as it stands in the file, in double quotes, so that blanks show; control bytes,
// and every byte of text that is not UTF-8, as \xNN.
std::string quoted(std::string_view field) {
  const bool utf8 = isUtf8(field);
  std::string out = "\"";
  for (const char c : field) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7F || (byte >= 0x80 && !utf8)) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      out += hex;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

bool parseInt32(const std::string& text, std::int32_t& value) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end && !text.empty();
}

// Where each name of an index file was listed ("file:line"), so that a second listing is
// refused rather than silently replacing the first.
std::map<std::string, std::string> listedAt[2];

// The whole file; `error` says why not when it cannot be read.
bool readIndexFile(const std::string& path, std::string& text, std::string& error) {
  if (isFolder(path)) {
    error = path + ": is a folder, not an index file";
    return false;
  }
  int code = 0;
  switch (readFile(path, text, code)) {
    case ReadFailure::none:
      return true;
    case ReadFailure::open:
      error = path + ": cannot open the index file: " + std::strerror(code);
      return false;
    case ReadFailure::read:
      break;
  }
  error = path + ": cannot read the index file: " + std::strerror(code);
  return false;
}

// Checks one entry line; returns an error text without the "file:line: " it belongs after.
std::string checkEntry(const std::vector<std::string>& fields, const std::string& line,
                       std::int32_t& v1, std::int32_t& v2) {
  if (fields.size() != 4) {
    return "expected 4 fields separated by '|' (name|stored name|value1|value2), found " +
           std::to_string(fields.size()) + ": " + quoted(line);
  }
  if (fields[0].empty()) return "the name asked for is empty: " + quoted(fields[0]);
  // The module asks in UTF-8, so a name that is not UTF-8 could never be found.
  if (!isUtf8(fields[0])) return "the name asked for is not UTF-8: " + quoted(fields[0]);
  if (!isUtf8(fields[1])) return "the stored name is not UTF-8: " + quoted(fields[1]);
  if (!parseInt32(fields[2], v1)) return "value1 is not a 32-bit integer: " + quoted(fields[2]);
  if (!parseInt32(fields[3], v2)) return "value2 is not a 32-bit integer: " + quoted(fields[3]);
  return "";
}

}  // namespace

std::string loadIndex(Kind kind, const std::string& path) {
  std::string text, error;
  if (!readIndexFile(path, text, error)) return error;
  if (text.compare(0, 2, "\xFF\xFE") == 0 || text.compare(0, 2, "\xFE\xFF") == 0) {
    return path + ": is UTF-16 text; index files are UTF-8";
  }
  // Editors that save UTF-8 with a byte-order mark put it before the first line.
  std::size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  for (int number = 1; start < text.size(); ++number) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;

    std::vector<std::string> fields;
    std::size_t from = 0;
    for (std::size_t bar; (bar = line.find('|', from)) != std::string::npos; from = bar + 1) {
      fields.push_back(line.substr(from, bar - from));
    }
    fields.push_back(line.substr(from));
    const std::string here = path + ":" + std::to_string(number);
    std::int32_t v1 = 0, v2 = 0;
    const std::string wrong = checkEntry(fields, line, v1, v2);
    if (!wrong.empty()) return here + ": " + wrong;
    const auto [listed, isNew] = listedAt[kind].emplace(fields[0], here);
    if (!isNew) {
      return here + ": the name asked for is already listed at " + listed->second + ": " +
             quoted(fields[0]);
    }
    addEntry(kind, fields[0], fields[1], v1, v2);
  }
  return "";
}

}  // namespace host
