// File record text: the writer, the reader from the right, and the strict int32 reader.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include "arc/file.hpp"
#include "failure_text.hpp"

namespace {

// The value, or the message of the failure, of reading a NUL-terminated piece.
std::string readOf(const char* piece) {
  std::int32_t value = 0;
  const qvtr::Failure failure = arc::readInt32(piece, value);
  return failure ? messageOf(failure) : std::to_string(value);
}

// A record read from a copy of `text`, as the lookups leave it: NUL-terminated, in a room of
// its own that the reader may write.
qvtr::Failure readCopy(const std::string& text, std::string& room, arc::Record& record) {
  room = text;
  return arc::readRecord(room.data(), room.size(), record);
}

TEST(IntegerReader, Table) {
  struct Case {
    std::string piece, read;
  };
  const Case cases[] = {
      {"0", "0"},
      {"7", "7"},
      {"-4", "-4"},
      {"+12", "12"},
      {"-0", "0"},
      {"2147483647", "2147483647"},
      {"-2147483648", "-2147483648"},
      {"00000000001", "1"},
      {"-00000000002147483648", "-2147483648"},
      {"2147483648", "Error: overflow 2147483648"},
      {"-2147483649", "Error: overflow -2147483649"},
      {"-21474836480", "Error: overflow -21474836480"},
      {"+2147483648", "Error: overflow +2147483648"},
      {"99999999999999999999", "Error: overflow 99999999999999999999"},
      {"999999999999x", "Error: overflow 999999999999x"},  // leaves the range before the letter
      {"123456789x", "conversion 123456789x"},
      {"", "conversion "},
      {"-", "conversion -"},
      {"+", "conversion +"},
      {" 1", "conversion  1"},
      {"1 ", "conversion 1 "},
      {"1.0", "conversion 1.0"},
      {"--1", "conversion --1"},
      {"1-", "conversion 1-"},
      {"0x10", "conversion 0x10"},
      {"x99999999999", "conversion x99999999999"},
  };
  for (const Case& c : cases) EXPECT_EQ(readOf(c.piece.c_str()), c.read) << '"' << c.piece << '"';
}

TEST(IntegerReader, StopsAtTheNul) {
  EXPECT_EQ(readOf("1234\0" "999x"), "1234");
  EXPECT_EQ(readOf("\0" "1"), "conversion ");
  EXPECT_EQ(readOf("2147483647\0" "0"), "2147483647");
}

TEST(RecordText, WriterThenReaderGivesBackNameAndValues) {
  struct Case {
    std::string name;
    std::int32_t value1, value2;
    std::string text;
  };
  const Case cases[] = {
      {"plain", 3, -4, "plain,3,-4"},
      {"", 0, 0, ",0,0"},
      {"edge", INT32_MAX, INT32_MIN, "edge,2147483647,-2147483648"},
      {"a,5,6", 0, 0, "a,5,6,0,0"},
      {"x,y", 1, 2, "x,y,1,2"},
      {",,", -1, 1, ",,,-1,1"},
      {"b,zz", 7, 8, "b,zz,7,8"},
      {"caf\xC3\xA9,1", 10, -10, "caf\xC3\xA9,1,10,-10"},
  };
  for (const Case& c : cases) {
    // A block of exactly the room the writer may use, for the sanitizer build to watch.
    const auto out = std::make_unique<char[]>(c.name.size() + 25);
    std::memcpy(out.get(), c.name.data(), c.name.size());
    const std::size_t size = arc::writeRecord(out.get(), c.name.size(), c.value1, c.value2);
    ASSERT_EQ(out[size], '\0');
    const std::string text(out.get(), size);
    EXPECT_EQ(text, c.text);
    arc::Record record;
    const qvtr::Failure failure = arc::readRecord(out.get(), size, record);
    ASSERT_FALSE(failure) << messageOf(failure);
    ASSERT_TRUE(record.complete) << text;
    EXPECT_EQ(std::string(record.name), c.name);
    EXPECT_EQ(record.value1, c.value1);
    EXPECT_EQ(record.value2, c.value2);
  }
}

// The lookups write the record over the name already in the result: the longest name its
// room takes, with the longest values.
TEST(RecordText, WrittenInPlaceInTheLongestName) {
  qvtr::LookupResult result;
  const std::string name(qvtr::kMaxBytesPerUnit * qvtr::kMaxNameBytes, 'n');
  std::memcpy(result.text, name.data(), name.size());
  result.size = arc::writeRecord(result.text, name.size(), INT32_MIN, INT32_MIN);
  EXPECT_EQ(std::string(result.text, result.size), name + ",-2147483648,-2147483648");
  EXPECT_LE(result.size, sizeof result.text);
}

TEST(RecordText, FewerThanThreePiecesIsNoRecordAndNoFailure) {
  for (const char* text : {"", "name", "name,1", ",", ",1", "1,"}) {
    arc::Record record;
    std::string room;
    EXPECT_FALSE(readCopy(text, room, record)) << text;
    EXPECT_FALSE(record.complete) << text;
  }
}

// The values are read value1 first; each failure names its whole piece.
TEST(RecordText, ValuesThatDoNotReadFailInOrder) {
  struct Case {
    std::string text, message;
  };
  const Case cases[] = {
      {",,", "conversion "},
      {"a,,2", "conversion "},
      {"a,1,", "conversion "},
      {"a,x,99999999999", "conversion x"},
      {"a,99999999999,x", "Error: overflow 99999999999"},
      {"a,1,2147483648", "Error: overflow 2147483648"},
      {"n,a,m,e,-1,1.5", "conversion 1.5"},
  };
  for (const Case& c : cases) {
    arc::Record record;
    std::string room;
    EXPECT_EQ(messageOf(readCopy(c.text, room, record)), c.message) << c.text;
    EXPECT_FALSE(record.complete) << c.text;
  }
}

// The name is a text of its own afterwards, ending where its comma was, and read from the
// right it keeps its own commas.
TEST(RecordText, ReaderLeavesTheNameATextOfItsOwn) {
  std::string room = "a,b,1,2";
  arc::Record record;
  ASSERT_FALSE(arc::readRecord(room.data(), room.size(), record));
  ASSERT_TRUE(record.complete);
  EXPECT_EQ(record.name, room.data());
  EXPECT_STREQ(record.name, "a,b");
  EXPECT_EQ(record.value1, 1);
  EXPECT_EQ(record.value2, 2);
}

}  // namespace
