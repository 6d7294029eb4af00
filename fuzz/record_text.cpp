// Record text: the writer then the reader gives back any name and both values, in its room
// and in place; the reader takes any text as the pieces between its commas say.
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

bool sameFailure(const qvtr::Failure& a, const qvtr::Failure& b) {
  return std::string_view(a.text) == b.text && a.subject.data() == b.subject.data() &&
         a.subject.size() == b.subject.size();
}

// The reader on any text: fewer than three pieces is no record; else the name is everything
// before the last two, and value1 is read before value2.
void readerAgreesWithThePieces(std::string_view text) {
  const std::vector<std::string_view> pieces = split(text);
  arc::Record record;
  const qvtr::Failure failure = arc::readRecord(text, record);
  if (pieces.size() < 3) {
    FUZZ_CHECK(!failure && !record.complete, "fewer than three pieces make a record");
    return;
  }
  const std::size_t k = pieces.size();
  std::int32_t value1 = 0, value2 = 0;
  qvtr::Failure expected = arc::readInt32(pieces[k - 2], value1);
  if (!expected) expected = arc::readInt32(pieces[k - 1], value2);
  if (expected) {
    FUZZ_CHECK(sameFailure(failure, expected), "the reader's failure is not its piece's");
    FUZZ_CHECK(!record.complete, "a record that failed is complete");
    return;
  }
  FUZZ_CHECK(!failure && record.complete, "three readable pieces are no record");
  const std::size_t nameSize = static_cast<std::size_t>(pieces[k - 2].data() - text.data()) - 1;
  FUZZ_CHECK(record.name.data() == text.data() && record.name.size() == nameSize,
             "name is not everything before the values");
  FUZZ_CHECK(record.value1 == value1 && record.value2 == value2, "values differ");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  readerAgreesWithThePieces({reinterpret_cast<const char*>(data), size});

  FuzzedDataProvider in(data, size);
  const auto value1 = in.ConsumeIntegral<std::int32_t>();
  const auto value2 = in.ConsumeIntegral<std::int32_t>();
  const std::string name = in.ConsumeRemainingBytesAsString();

  // In a block of exactly the room the writer is promised, and again over the name in place.
  const auto out = std::make_unique<char[]>(name.size() + 24);
  const std::string text(out.get(), arc::writeRecord(out.get(), name, value1, value2));
  char numbers[32];
  std::snprintf(numbers, sizeof numbers, ",%d,%d", static_cast<int>(value1),
                static_cast<int>(value2));
  FUZZ_CHECK(text == name + numbers, "writer differs from \"%s,%d,%d\"");
  std::memcpy(out.get(), name.data(), name.size());
  const std::size_t inPlace =
      arc::writeRecord(out.get(), {out.get(), name.size()}, value1, value2);
  FUZZ_CHECK(std::string_view(out.get(), inPlace) == text, "writing in place differs");

  arc::Record record;
  FUZZ_CHECK(!arc::readRecord(text, record) && record.complete, "a written record reads back");
  FUZZ_CHECK(record.name == name, "name comes back whole");
  FUZZ_CHECK(record.value1 == value1 && record.value2 == value2, "values come back");
  readerAgreesWithThePieces(text);
  return 0;
}
