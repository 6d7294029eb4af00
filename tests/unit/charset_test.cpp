// Host text rules. Host text on this build is UTF-8, so non-ASCII text still takes the
// conversion path through the platform layer.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <string_view>

#include "qvtr/charset.hpp"
#include "qvtr/utf.hpp"

namespace {

using qvtr::fromHostBuffer;
using qvtr::fromHostString;
using qvtr::toHostString;

TEST(HostText, PlainAsciiIsViewedNotCopied) {
  const char host[] = "data/map01.bin";
  const qvtr::Text text = fromHostString(host);
  EXPECT_TRUE(text.isView());
  EXPECT_EQ(text.c_str(), host);
  EXPECT_EQ(text.size(), sizeof host - 1);
  EXPECT_EQ(toHostString(text), host);
}

// The scan takes whole words and an overlapping last word: one high byte anywhere, at any
// length around the word size, must still be seen, and nothing past the end may count.
TEST(HostText, PlainAsciiSeesAHighByteAtEveryPosition) {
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

TEST(HostText, EmptyTextsBothWays) {
  const qvtr::Text text = fromHostString("");
  EXPECT_EQ(text.size(), 0u);
  EXPECT_STREQ(text.c_str(), "");
  const std::string host = toHostString("");
  EXPECT_TRUE(host.empty());
  EXPECT_EQ(host.c_str()[0], '\0');
}

TEST(HostText, NonAsciiIsConvertedIntoOwnedText) {
  const char host[] = "caf\xC3\xA9/\xE3\x82\xAB\xE3\x82\xBF\xF0\x9F\x99\x82.txt";  // café/カタ🙂.txt
  const qvtr::Text text = fromHostString(host);
  EXPECT_FALSE(text.isView());
  EXPECT_EQ(text.str(), host);
  EXPECT_EQ(toHostString(text), host);
}

TEST(HostText, UnconvertibleHostTextRaisesWithTheSystemText) {
  try {
    (void)fromHostString("bad \xFF byte");
    FAIL() << "no failure raised";
  } catch (const std::runtime_error& e) {
    const std::string message = e.what();
    const std::string prefix = "Couldn't convert string: ";
    ASSERT_EQ(message.rfind(prefix, 0), 0u) << message;
    EXPECT_GT(message.size(), prefix.size()) << "the system's text is missing";
  }
}

// The check that stands for converting UTF-8 host text accepts exactly what the decoder does:
// every sequence of up to three bytes, the four-byte ones around their limits, each alone,
// after ASCII and cut short, at either side of the four-byte reads.
TEST(HostText, Utf8CheckAgreesWithTheDecoder) {
  const auto decodes = [](std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
      char32_t cp;
      if (!qvtr::utf::decodeOne(s, i, cp)) return false;
    }
    return true;
  };
  const auto check = [&](const std::string& seq) {
    for (const std::string& s : {seq, "abc" + seq, seq + "z", "abcdefg" + seq + "xy"}) {
      ASSERT_EQ(qvtr::utf::isValid(s), decodes(s)) << ::testing::PrintToString(s);
    }
  };
  for (unsigned b0 = 1; b0 < 0x100; ++b0) {
    check(std::string(1, static_cast<char>(b0)));
    for (unsigned b1 = 0x00; b1 < 0x100; b1 += b0 < 0xC0 ? 0x40 : 1) {
      const std::string two{static_cast<char>(b0), static_cast<char>(b1 == 0 ? 1 : b1)};
      check(two);
      if (b0 < 0xE0) continue;
      for (const unsigned b2 : {0x01u, 0x7Fu, 0x80u, 0xBFu, 0xC0u}) {
        const std::string three = two + static_cast<char>(b2);
        check(three);
        if (b0 < 0xF0) continue;
        for (const unsigned b3 : {0x41u, 0x80u, 0xBFu, 0xC0u}) check(three + static_cast<char>(b3));
      }
    }
  }
}

// What a call converts its name with: host text here is UTF-8, so a name beyond ASCII is only
// checked and used where it lies, and it is its own host text. Text that is not UTF-8 fails
// with the same message as the copying conversion.
TEST(HostText, ACallsNameIsCheckedNotCopied) {
  const char host[] = "caf\xC3\xA9/\xE3\x82\xAB\xE3\x82\xBF.txt";
  qvtr::TextRoom room;
  const qvtr::Text text = fromHostString(host, room);
  EXPECT_TRUE(text.isView());
  EXPECT_EQ(text.c_str(), host);
  EXPECT_EQ(text.size(), sizeof host - 1);
  EXPECT_FALSE(text.isPlainAscii());
  EXPECT_EQ(text.hostText(), host);

  const auto failureOf = [](auto convert) {
    try {
      convert();
    } catch (const std::runtime_error& e) {
      return std::string(e.what());
    }
    return std::string("<no failure>");
  };
  for (const char* bad : {"bad \xFF byte", "\xE3\x82", "\xED\xA0\x80", "\xC0\xAF"}) {
    const std::string copying = failureOf([&] { (void)fromHostString(bad); });
    EXPECT_EQ(failureOf([&] { (void)fromHostString(bad, room); }), copying) << bad;
    EXPECT_EQ(copying.rfind("Couldn't convert string: ", 0), 0u) << copying;
  }
}

// A name buffer's text, read for a record: where host text is UTF-8 its bytes, checked; and it
// always converts back to itself.
TEST(HostText, NameBufferIntoARecord) {
  const std::string name = "\xE3\x82\xAB\xE3\x82\xBF.BIN";
  char out[qvtr::kShortTextBytes];
  bool back = false;
  EXPECT_EQ(qvtr::fromHostBuffer(name.c_str(), name.size(), out, back), name.size());
  EXPECT_EQ(std::string(out, name.size()), name);
  EXPECT_TRUE(back);
  EXPECT_THROW((void)qvtr::fromHostBuffer("x\xE3", 2, out, back), std::runtime_error);
}

TEST(HostText, InternalTextTheHostCannotHoldBecomesTheDefaultCharacter) {
  // An ill-formed internal sequence has no character; it goes out as U+FFFD, not a failure.
  EXPECT_EQ(toHostString("a\xFFz"), "a\xEF\xBF\xBDz");
}

TEST(HostText, BufferEndsAtItsFirstNul) {
  struct Case {
    const char* what;
    std::string buffer;
    std::string expected;
  };
  std::string full(257, 'n');
  full[256] = '\0';
  const Case cases[] = {
      {"only NUL is the last byte", full, std::string(256, 'n')},
      {"NUL at index 0", std::string("\0abc", 4), ""},
      {"bytes after the NUL are ignored", std::string("ab\0\xFF\xFF", 5), "ab"},
      {"no NUL: stops at the length", "abc", "abc"},
      {"non-ASCII before the NUL", std::string("\xC3\xA9t\xC3\xA9\0zz", 8), "\xC3\xA9t\xC3\xA9"},
  };
  for (const Case& c : cases) {
    // Bytes past `length` must never be read: the buffer is exactly its length long.
    const std::string exact = c.buffer;
    const qvtr::Text text = fromHostBuffer(exact.data(), exact.size());
    EXPECT_FALSE(text.isView()) << c.what;
    EXPECT_EQ(text.str(), c.expected) << c.what;
  }
}

}  // namespace

// UTF-16 to UTF-8, in both forms: a pair is one character, a lone surrogate fails the strict
// form and becomes U+FFFD otherwise, and the appending form keeps what it appends to.
TEST(Utf16, PairsAndLoneSurrogates) {
  struct Case {
    std::u16string wide;
    bool strictFails;
    std::string lenient;
  };
  const Case cases[] = {
      {u"a\u30AB", false, "a\xE3\x82\xAB"},
      {std::u16string{0xD83D, 0xDE00, u'z'}, false, "\xF0\x9F\x98\x80z"},
      {std::u16string{u'a', 0xD800, u'b'}, true, "a\xEF\xBF\xBD" "b"},
      {std::u16string{0xDC00, 0xD800}, true, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {std::u16string{u'q', 0xDBFF}, true, "q\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    std::string strict = "x";
    EXPECT_EQ(qvtr::utf::toUtf8(c.wide.data(), c.wide.size(), strict, true), !c.strictFails);
    if (!c.strictFails) {
      EXPECT_EQ(strict, "x" + c.lenient);
    }
    std::string lenient = "x";
    EXPECT_TRUE(qvtr::utf::toUtf8(c.wide.data(), c.wide.size(), lenient, false));
    EXPECT_EQ(lenient, "x" + c.lenient);
    char raw[16];
    const char* const end = qvtr::utf::toUtf8(c.wide.data(), c.wide.size(), raw);
    EXPECT_EQ(std::string(static_cast<const char*>(raw), end), c.lenient);
  }
}
