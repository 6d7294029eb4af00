// Record text: the writer then the reader gives back any name and both values; the
// splitter and the reader keep their invariants on any text.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "arc/file.hpp"
#include "check.hpp"

namespace {

std::string joined(const std::vector<std::string_view>& pieces, std::size_t from, std::size_t to) {
  std::string text;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) text += ',';
    text.append(pieces[i]);
  }
  return text;
}

void splitterInvariants(std::string_view text) {
  const std::vector<std::string_view> pieces = arc::splitRecord(text);
  std::size_t commas = 0;
  for (const char c : text) commas += c == ',';
  FUZZ_CHECK(pieces.size() == (text.empty() ? 0 : commas + 1), "k commas give k + 1 pieces");
  for (const auto piece : pieces) {
    FUZZ_CHECK(piece.find(',') == std::string_view::npos, "a piece holds a comma");
  }
  FUZZ_CHECK(joined(pieces, 0, pieces.size()) == text, "joined pieces differ from the text");

  arc::RecordFields fields;
  const bool read = arc::readRecordFields(text, fields);
  FUZZ_CHECK(read == (pieces.size() >= 3), "reader accepts exactly three pieces or more");
  if (read) {
    const std::size_t k = pieces.size();
    FUZZ_CHECK(fields.name == joined(pieces, 0, k - 2), "name is everything before the values");
    FUZZ_CHECK(fields.value1 == pieces[k - 2], "value1 is the piece before the last");
    FUZZ_CHECK(fields.value2 == pieces[k - 1], "value2 is the last piece");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  splitterInvariants({reinterpret_cast<const char*>(data), size});

  FuzzedDataProvider in(data, size);
  const auto value1 = in.ConsumeIntegral<std::int32_t>();
  const auto value2 = in.ConsumeIntegral<std::int32_t>();
  const std::string name = in.ConsumeRemainingBytesAsString();

  const std::string text = arc::writeRecord(name, value1, value2);
  char numbers[32];
  std::snprintf(numbers, sizeof numbers, ",%d,%d", static_cast<int>(value1), static_cast<int>(value2));
  FUZZ_CHECK(text == name + numbers, "writer differs from \"%s,%d,%d\"");

  arc::RecordFields fields;
  FUZZ_CHECK(arc::readRecordFields(text, fields), "a written record reads back");
  FUZZ_CHECK(fields.name == name, "name comes back whole");
  FUZZ_CHECK(arc::readInt32(fields.value1) == value1, "value1 comes back");
  FUZZ_CHECK(arc::readInt32(fields.value2) == value2, "value2 comes back");
  splitterInvariants(text);
  return 0;
}
