// File record text: writer, splitter, reader from the right, and the strict int32 reader.
#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>
#include <string>
#include <vector>

#include "arc/file.hpp"

namespace {

using arc::IntStatus;

TEST(IntegerReader, Table) {
  struct Case {
    std::string piece;
    IntStatus status;
    std::int32_t value;
  };
  const Case cases[] = {
      {"0", IntStatus::ok, 0},
      {"7", IntStatus::ok, 7},
      {"-4", IntStatus::ok, -4},
      {"+12", IntStatus::ok, 12},
      {"-0", IntStatus::ok, 0},
      {"2147483647", IntStatus::ok, INT32_MAX},
      {"-2147483648", IntStatus::ok, INT32_MIN},
      {"00000000001", IntStatus::ok, 1},
      {"-00000000002147483648", IntStatus::ok, INT32_MIN},
      {"2147483648", IntStatus::overflow, 0},
      {"-2147483649", IntStatus::overflow, 0},
      {"-21474836480", IntStatus::overflow, 0},
      {"+2147483648", IntStatus::overflow, 0},
      {"99999999999999999999", IntStatus::overflow, 0},
      {"999999999999x", IntStatus::overflow, 0},  // leaves the range before the letter
      {"123456789x", IntStatus::malformed, 0},
      {"", IntStatus::malformed, 0},
      {"-", IntStatus::malformed, 0},
      {"+", IntStatus::malformed, 0},
      {" 1", IntStatus::malformed, 0},
      {"1 ", IntStatus::malformed, 0},
      {"1.0", IntStatus::malformed, 0},
      {"--1", IntStatus::malformed, 0},
      {"1-", IntStatus::malformed, 0},
      {"0x10", IntStatus::malformed, 0},
      {"x99999999999", IntStatus::malformed, 0},
  };
  for (const Case& c : cases) {
    std::int32_t value = 12345;
    EXPECT_EQ(arc::parseInt32(c.piece, value), c.status) << '"' << c.piece << '"';
    if (c.status == IntStatus::ok) {
      EXPECT_EQ(value, c.value) << '"' << c.piece << '"';
    }
  }
}

TEST(IntegerReader, StopsAtTheEndOfTheView) {
  const std::string backing = "1234999";
  std::int32_t value = 0;
  ASSERT_EQ(arc::parseInt32(std::string_view(backing).substr(0, 4), value), IntStatus::ok);
  EXPECT_EQ(value, 1234);
}

TEST(IntegerReader, MessagesCarryTheWholePiece) {
  struct Case {
    std::string piece, message;
  };
  const Case cases[] = {
      {"2147483648", "Error: overflow 2147483648"},
      {"-21474836480", "Error: overflow -21474836480"},
      {"123456789a", "conversion 123456789a"},
      {"", "conversion "},
      {"-", "conversion -"},
      {"y", "conversion y"},
  };
  for (const Case& c : cases) {
    try {
      (void)arc::readInt32(c.piece);
      ADD_FAILURE() << "no failure for \"" << c.piece << '"';
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(RecordText, SplitterKeepsEveryPiece) {
  struct Case {
    std::string text;
    std::vector<std::string_view> pieces;
  };
  const Case cases[] = {
      {"", {}},
      {"abc", {"abc"}},
      {"a,1,2", {"a", "1", "2"}},
      {",1,2", {"", "1", "2"}},
      {"a,,2", {"a", "", "2"}},
      {"a,1,", {"a", "1", ""}},
      {",", {"", ""}},
      {"x,y,1,2", {"x", "y", "1", "2"}},
  };
  for (const Case& c : cases) EXPECT_EQ(arc::splitRecord(c.text), c.pieces) << c.text;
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
  };
  for (const Case& c : cases) {
    const std::string text = arc::writeRecord(c.name, c.value1, c.value2);
    EXPECT_EQ(text, c.text);
    arc::RecordFields fields;
    ASSERT_TRUE(arc::readRecordFields(text, fields)) << text;
    EXPECT_EQ(fields.name, c.name);
    EXPECT_EQ(arc::readInt32(fields.value1), c.value1);
    EXPECT_EQ(arc::readInt32(fields.value2), c.value2);
  }
}

TEST(RecordText, ReaderAgreesWithTheSplittersLastTwoPieces) {
  for (const std::string text : {"a,1,2", ",,", "n,a,m,e,-1,,", "q,,9"}) {
    const auto pieces = arc::splitRecord(text);
    arc::RecordFields fields;
    ASSERT_TRUE(arc::readRecordFields(text, fields));
    EXPECT_EQ(fields.value2, pieces[pieces.size() - 1]) << text;
    EXPECT_EQ(fields.value1, pieces[pieces.size() - 2]) << text;
  }
}

TEST(RecordText, FewerThanThreePiecesIsNoRecord) {
  arc::RecordFields fields;
  for (const char* text : {"", "name", "name,1", ",", ",1"}) {
    EXPECT_FALSE(arc::readRecordFields(text, fields)) << text;
  }
}

}  // namespace
