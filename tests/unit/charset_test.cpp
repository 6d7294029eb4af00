// Host text rules. Host text on this build is UTF-8: a name is checked and used where it lies,
// and a message goes out as it is, cut at a character's end.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "failure_text.hpp"
#include "qvtr/charset.hpp"
#include "utf8_model.hpp"

namespace {

const std::string kConversionFailure =
    "Couldn't convert string: " + std::string(std::strerror(EILSEQ));

TEST(HostText, PlainAsciiSeesAHighByteAtEveryPositionAndNothingPastTheEnd) {
  for (std::size_t length = 0; length <= 25; ++length) {
    std::string text(length + 8, 'a');
    text.replace(length, 8, 8, '\x80');  // high bytes just past the end, outside the view
    EXPECT_TRUE(qvtr::isPlainAscii(std::string_view(text).substr(0, length))) << length;
    for (std::size_t at = 0; at < length; ++at) {
      std::string marked = text.substr(0, length);
      marked[at] = '\xFF';
      EXPECT_FALSE(qvtr::isPlainAscii(marked)) << length << " at " << at;
    }
  }
}

TEST(HostText, Utf8CheckAtTheLimitsOfEachLength) {
  struct Case {
    std::string text;
    bool wellFormed;
  };
  const Case cases[] = {
      {"", true},
      {std::string("a\0b", 3), true},
      {"\x7F", true},
      {"\x80", false},                 // a continuation alone
      {"\xC1\xBF", false},             // overlong U+007F
      {"\xC2\x80", true},
      {"\xDF\xBF", true},
      {"\xC2", false},                 // cut short
      {"\xC2\x41", false},
      {"\xE0\x9F\xBF", false},         // overlong U+07FF
      {"\xE0\xA0\x80", true},
      {"\xED\x9F\xBF", true},
      {"\xED\xA0\x80", false},         // surrogate
      {"\xED\xBF\xBF", false},
      {"\xEE\x80\x80", true},
      {"\xEF\xBF\xBF", true},
      {"\xE3\x82", false},
      {"\xF0\x8F\xBF\xBF", false},     // overlong U+FFFF
      {"\xF0\x90\x80\x80", true},
      {"\xF4\x8F\xBF\xBF", true},
      {"\xF4\x90\x80\x80", false},     // beyond U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\xF0\x9F\x98", false},
      {"\xFF", false},
      {"caf\xC3\xA9/\xE3\x82\xAB\xF0\x9F\x99\x82.txt", true},
  };
  for (const Case& c : cases) {
    for (const std::string& s : {c.text, "abc" + c.text, c.text + "z"}) {
      EXPECT_EQ(qvtr::isUtf8(s), c.wellFormed) << ::testing::PrintToString(s);
    }
  }
}

// Every sequence of two bytes, the three- and four-byte ones over every second byte, each
// alone and between other text, against a table model of well-formed UTF-8.
TEST(HostText, Utf8CheckAgreesWithTheModel) {
  const auto check = [](const std::string& seq) {
    for (const std::string& s : {seq, "abc" + seq, seq + "z", "abcdefg" + seq + "\xC3\xA9"}) {
      ASSERT_EQ(qvtr::isUtf8(s), fuzzmodel::isUtf8(s)) << ::testing::PrintToString(s);
    }
  };
  for (unsigned b0 = 0; b0 < 0x100; ++b0) {
    check(std::string(1, static_cast<char>(b0)));
    for (unsigned b1 = 0; b1 < 0x100; ++b1) {
      const std::string two{static_cast<char>(b0), static_cast<char>(b1)};
      check(two);
      if (b0 < 0xE0) continue;
      for (const unsigned b2 : {0x00u, 0x7Fu, 0x80u, 0xBFu, 0xC0u}) {
        const std::string three = two + static_cast<char>(b2);
        check(three);
        if (b0 < 0xF0) continue;
        for (const unsigned b3 : {0x41u, 0x80u, 0xBFu, 0xC0u}) check(three + static_cast<char>(b3));
      }
    }
  }
}

TEST(HostText, ANameIsUsedWhereItLies) {
  for (const char* host : {"data/map01.bin", "", "caf\xC3\xA9/\xE3\x82\xAB\xE3\x82\xBF.txt"}) {
    qvtr::NameRoom room;
    qvtr::Name name;
    ASSERT_FALSE(qvtr::fromHostString(host, room, name)) << host;
    EXPECT_EQ(name.host.data(), host);
    EXPECT_EQ(name.host.size(), std::strlen(host));
    EXPECT_EQ(name.utf8.data(), host);
    EXPECT_EQ(name.utf8.size(), std::strlen(host));
    EXPECT_EQ(name.wide, nullptr);
    qvtr::release(room);
  }
}

TEST(HostText, TextThatIsNotUtf8FailsWithTheSystemText) {
  for (const char* host : {"bad \xFF byte", "\xE3\x82", "\xED\xA0\x80", "\xC0\xAF", "ok\x80"}) {
    qvtr::NameRoom room;
    qvtr::Name name;
    const qvtr::Failure failure = qvtr::fromHostString(host, room, name);
    EXPECT_EQ(messageOf(failure), kConversionFailure) << host;
    qvtr::release(room);
  }
}

// A name buffer's bytes, read in place for a record in a block of exactly the room a record
// name has: left as they are when they are UTF-8, NUL bytes included, else the conversion
// failure, whose system text is written in that room.
TEST(HostText, NameBufferIntoARecord) {
  struct Case {
    std::string bytes;
    bool wellFormed;
  };
  const Case cases[] = {
      {"\xE3\x82\xAB\xE3\x82\xBF.BIN", true},
      {"", true},
      {std::string("a\0b", 3), true},
      {std::string(256, 'n'), true},
      {"x\xE3", false},
      {"x\xE3\x82\xAB" + std::string(252, '\xFF'), false},
  };
  for (const Case& c : cases) {
    const auto exact = std::make_unique<char[]>(qvtr::kMaxBytesPerUnit * qvtr::kMaxNameBytes + 1);
    std::memcpy(exact.get(), c.bytes.data(), c.bytes.size());
    std::size_t size = c.bytes.size();
    const qvtr::Failure failure = qvtr::fromHostBuffer(exact.get(), size);
    if (c.wellFormed) {
      ASSERT_FALSE(failure) << messageOf(failure);
      EXPECT_EQ(std::string(exact.get(), size), c.bytes);
    } else {
      EXPECT_EQ(messageOf(failure), kConversionFailure);
    }
  }
}

// What a message's pieces become: the text as it is, cut at a character's end where the room
// ends, and never a byte past it.
TEST(HostText, ToHostTextCutsAtACharactersEnd) {
  const std::string e = "\xC3\xA9", kata = "\xE3\x82\xAB", smile = "\xF0\x9F\x99\x82";
  struct Case {
    std::string text;
    std::size_t room;
    std::string expected;
  };
  const Case cases[] = {
      {"", 0, ""},
      {"abc", 0, ""},
      {"abc", 3, "abc"},
      {"abcd", 3, "abc"},
      {"a" + e, 2, "a"},
      {"a" + e, 3, "a" + e},
      {e + "a", 2, e},
      {kata + kata, 5, kata},
      {kata + kata, 6, kata + kata},
      {smile, 3, ""},
      {"x" + smile + "y", 5, "x" + smile},
      {"x" + smile + "y", 4, "x"},
  };
  for (const Case& c : cases) {
    char out[16];
    std::memset(out, '#', sizeof out);
    char* const end = qvtr::toHostString(c.text, out, out + c.room);
    EXPECT_EQ(std::string(out, end), c.expected) << c.text << " in " << c.room;
    for (const char* p = end; p < out + sizeof out; ++p) ASSERT_EQ(*p, '#') << c.text;
  }
}

}  // namespace
