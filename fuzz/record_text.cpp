// Record text: the writer then the reader gives back any name and both values, in the room
// the writer is promised; the reader takes any text as the pieces between its commas say.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "arc/file.hpp"
#include "check.hpp"

namespace {

std::vector<std::string_view> split(std::string_view text) {
  std::vector<std::string_view> pieces;
  for (std::size_t at = 0;;) {
    const std::size_t comma = text.find(',', at);
    pieces.push_back(text.substr(at, comma - at));
    if (comma == std::string_view::npos) return pieces;
    at = comma + 1;
  }
}

// The reader on any text without a NUL, in a room of its own as the lookups leave it:
// fewer than three pieces is no record; else the name is everything before the last two, and
// value1 is read before value2.
void readerAgreesWithThePieces(std::string_view text) {
  const std::vector<std::string_view> pieces = split(text);
  std::string room(text);
  arc::Record record;
  const qvtr::Failure failure = arc::readRecord(room.data(), room.size(), record);
  if (pieces.size() < 3) {
    FUZZ_CHECK(!failure && !record.complete, "fewer than three pieces make a record");
    return;
  }
  const std::size_t k = pieces.size();
  std::int32_t value1 = 0, value2 = 0;
  const std::string first(pieces[k - 2]), second(pieces[k - 1]);
  qvtr::Failure expected = arc::readInt32(first.c_str(), value1);
  if (!expected) expected = arc::readInt32(second.c_str(), value2);
  if (expected) {
    FUZZ_CHECK(std::string_view(failure.text ? failure.text : "") == expected.text &&
                   std::string_view(failure.subject) == expected.subject,
               "the reader's failure is not its piece's");
    FUZZ_CHECK(!record.complete, "a record that failed is complete");
    return;
  }
  FUZZ_CHECK(!failure && record.complete, "three readable pieces are no record");
  const std::size_t nameSize = static_cast<std::size_t>(pieces[k - 2].data() - text.data()) - 1;
  FUZZ_CHECK(record.name == room.data() && std::string_view(record.name) == text.substr(0, nameSize),
             "name is not everything before the values");
  FUZZ_CHECK(record.value1 == value1 && record.value2 == value2, "values differ");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Texts of the module never hold a NUL: the bytes up to the first one are the text.
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  readerAgreesWithThePieces(bytes.c_str());

  FuzzedDataProvider in(data, size);
  const auto value1 = in.ConsumeIntegral<std::int32_t>();
  const auto value2 = in.ConsumeIntegral<std::int32_t>();
  const std::string name = in.ConsumeRemainingBytesAsString().c_str();

  // In a block of exactly the room the writer is promised, after the name it stands on.
  const auto out = std::make_unique<char[]>(name.size() + 25);
  std::memcpy(out.get(), name.data(), name.size());
  const std::size_t written = arc::writeRecord(out.get(), name.size(), value1, value2);
  FUZZ_CHECK(out[written] == '\0', "the record ends in a NUL");
  const std::string text(out.get(), written);
  char numbers[32];
  std::snprintf(numbers, sizeof numbers, ",%d,%d", static_cast<int>(value1),
                static_cast<int>(value2));
  FUZZ_CHECK(text == name + numbers, "writer differs from \"%s,%d,%d\"");

  arc::Record record;
  FUZZ_CHECK(!arc::readRecord(out.get(), written, record) && record.complete,
             "a written record reads back");
  FUZZ_CHECK(record.name == name, "name comes back whole");
  FUZZ_CHECK(record.value1 == value1 && record.value2 == value2, "values come back");
  readerAgreesWithThePieces(text);
  return 0;
}
