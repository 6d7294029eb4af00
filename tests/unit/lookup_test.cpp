// The registry, the lookups across sources, and loose files on disk.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "arc/file.hpp"
#include "failure_text.hpp"
#include "fake_host.hpp"
#include "platform/platform.hpp"

namespace {

namespace fs = std::filesystem;
using Calls = std::vector<std::string>;

// An asked name in the forms the lookups take, made the way a call makes them.
class Asked {
 public:
  explicit Asked(std::string host) : host_(std::move(host)) {
    const qvtr::Failure failure = qvtr::fromHostString(host_.c_str(), room_, name_);
    EXPECT_FALSE(failure) << messageOf(failure);
  }
  ~Asked() { qvtr::release(room_); }
  Asked(const Asked&) = delete;
  Asked& operator=(const Asked&) = delete;
  operator const qvtr::Name&() const { return name_; }

 private:
  std::string host_;
  qvtr::NameRoom room_;
  qvtr::Name name_;
};

const arc::Source& source(const char* key) {
  const arc::Source* const found = arc::findSource(key);
  EXPECT_NE(found, nullptr) << key;
  return *found;
}

// The record text a lookup gives, "" when no source has the file, or the failure's message.
std::string infoOf(const qvtr::Name& name, const arc::Source* only = nullptr) {
  qvtr::LookupResult result;
  const qvtr::Failure failure =
      only != nullptr ? arc::getFileInfo(name, *only, result) : arc::getFileInfo(name, result);
  if (failure) return messageOf(failure);
  EXPECT_EQ(result.found == 0, result.size == 0);
  return std::string(result.text, result.size);
}

std::string existsOf(const qvtr::Name& name, const arc::Source* only = nullptr) {
  bool found = false;
  const qvtr::Failure failure =
      only != nullptr ? arc::exists(name, *only, found) : arc::exists(name, found);
  if (failure) return messageOf(failure);
  return found ? "true" : "false";
}

const std::string kConversionFailure =
    "Couldn't convert string: " + std::string(std::strerror(EILSEQ));

// Runs each test in a fresh current directory, with the registry bound to this program's
// own exported entry points, as it is again afterwards.
class Lookups : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = fs::current_path();
    dir_ = fs::temp_directory_path() / ("zovur-unit-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::current_path(dir_);
    bind(platform::openExecutable());
    fakehost::reset();
  }
  void TearDown() override {
    EXPECT_EQ(fakehost::unpreparedCalls(), 0) << "a source got an unprepared name buffer";
    bind(platform::openExecutable());
    fs::current_path(previous_);
    fs::remove_all(dir_);
  }
  static void bind(void* module) {
    arc::loadHostEntryPoints(module);
    platform::closeExecutable(module);
  }
  static void touch(const fs::path& path) { std::ofstream(path) << "x"; }

 private:
  fs::path previous_, dir_;
};

TEST_F(Lookups, RegistryHoldsTheThreeKeysInSearchOrder) {
  const char* const keys[] = {"raw", "qva", "qv2"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_STREQ(arc::getFileFuncs[i].key, keys[i]);
    EXPECT_EQ(arc::findSource(keys[i]), &arc::getFileFuncs[i]);
  }
  EXPECT_EQ(arc::getFileFuncs[0].getFile, nullptr) << "loose files are no host entry point";
  EXPECT_NE(arc::getFileFuncs[1].getFile, nullptr);
  EXPECT_NE(arc::getFileFuncs[2].getFile, nullptr);
}

// A key matches only whole, and is read no further than its NUL: each sits on a heap block of
// its exact size, so that the sanitizer build sees any read past it.
TEST_F(Lookups, KeysMatchWhole) {
  EXPECT_EQ(arc::findSource("\xFF\xFF\xFF"), nullptr);
  for (const std::string key : {"", "q", "qv", "qva", "qvaa", "QVA", "Raw", "raw", "raw ", "qv2"}) {
    const auto exact = std::make_unique<char[]>(key.size() + 1);
    std::memcpy(exact.get(), key.c_str(), key.size() + 1);
    const arc::Source* const found = arc::findSource(exact.get());
    const bool known = key == "raw" || key == "qva" || key == "qv2";
    EXPECT_EQ(found == nullptr ? "" : found->key, known ? key : "") << key;
  }
}

TEST_F(Lookups, KeylessSearchStopsAtTheFirstSourceThatHasTheFile) {
  fakehost::add("qva", "both", "from-qva", 1, 2);
  fakehost::add("qv2", "both", "from-qv2", 3, 4);
  fakehost::add("qv2", "late", "late", 5, 6);
  touch("loose");
  fakehost::add("qva", "loose", "shadowed", 9, 9);

  EXPECT_EQ(infoOf(Asked("both")), "from-qva,1,2");
  EXPECT_EQ(fakehost::calls(), (Calls{"qva:both"}));

  fakehost::reset();
  fakehost::add("qv2", "late", "late", 5, 6);
  EXPECT_EQ(existsOf(Asked("late")), "true");
  EXPECT_EQ(infoOf(Asked("late")), "late,5,6");
  EXPECT_EQ(fakehost::calls(), (Calls{"qva:late", "qv2:late", "qva:late", "qv2:late"}));

  fakehost::reset();
  EXPECT_EQ(infoOf(Asked("loose")), "loose,0,0");
  EXPECT_EQ(existsOf(Asked("loose")), "true");
  EXPECT_TRUE(fakehost::calls().empty()) << "a loose file must shadow the archives";

  EXPECT_EQ(infoOf(Asked("nowhere")), "");
  EXPECT_EQ(existsOf(Asked("nowhere")), "false");
  EXPECT_EQ(fakehost::calls(), (Calls{"qva:nowhere", "qv2:nowhere", "qva:nowhere", "qv2:nowhere"}));
}

TEST_F(Lookups, KeyedLookupsAskOnlyThatSource) {
  fakehost::add("qv2", "f", "F.BIN", -1, 2147483647);
  touch("f");
  EXPECT_EQ(existsOf(Asked("f"), &source("qva")), "false");
  EXPECT_EQ(infoOf(Asked("f"), &source("qv2")), "F.BIN,-1,2147483647");
  EXPECT_EQ(fakehost::calls(), (Calls{"qva:f", "qv2:f"}));
  fakehost::reset();
  EXPECT_EQ(infoOf(Asked("f"), &source("raw")), "f,0,0");
  EXPECT_EQ(existsOf(Asked("g"), &source("raw")), "false");
  EXPECT_TRUE(fakehost::calls().empty());
}

// A result used again: a miss leaves no trace of the find before it.
TEST_F(Lookups, AMissAfterAFindFindsNothing) {
  fakehost::add("qva", "here", "HERE", 3, 4);
  qvtr::LookupResult result;
  ASSERT_FALSE(arc::getFileInfo(Asked("here"), result));
  EXPECT_EQ(result.found, 1);
  EXPECT_EQ(std::string(result.text, result.size), "HERE,3,4");
  ASSERT_FALSE(arc::getFileInfo(Asked("gone"), result));
  EXPECT_EQ(result.found, 0);
  EXPECT_EQ(result.size, 0u);
}

TEST_F(Lookups, MissingHostExportsEndTheSearch) {
  bind(nullptr);  // a host that exports neither entry point
  EXPECT_EQ(arc::getFileFuncs[1].getFile, nullptr);
  EXPECT_EQ(arc::getFileFuncs[2].getFile, nullptr);
  EXPECT_EQ(existsOf(Asked("f"), &source("qv2")), "Access Violation");
  EXPECT_EQ(infoOf(Asked("f")), "Access Violation");
  touch("here");
  EXPECT_EQ(existsOf(Asked("here")), "true") << "raw answers before the empty entries";

  // Only the first is missing: the search ends there, and the second is never asked.
  bind(platform::openExecutable());
  arc::getFileFuncs[1].getFile = nullptr;
  fakehost::add("qv2", "f", "F", 1, 2);
  EXPECT_EQ(existsOf(Asked("f")), "Access Violation");
  EXPECT_EQ(infoOf(Asked("f")), "Access Violation");
  EXPECT_EQ(infoOf(Asked("f"), &source("qv2")), "F,1,2");
  EXPECT_EQ(fakehost::calls(), Calls{"qv2:f"});
}

// The name a host wrote ends at its first NUL, or after 256 bytes when it wrote none; it must
// be UTF-8 here.
TEST_F(Lookups, StoredNames) {
  struct Case {
    std::string stored, record;
  };
  const std::string e = "\xC3\xA9";
  std::string halves;  // 128 two-byte characters after one byte: the cut splits the last
  for (int i = 0; i < 128; ++i) halves += e;
  const Case cases[] = {
      {std::string(300, 'L'), std::string(256, 'L') + ",1,2"},
      {std::string(257, 'M'), std::string(256, 'M') + ",1,2"},
      {std::string(256, 'F'), std::string(256, 'F') + ",1,2"},
      {halves, halves + ",1,2"},
      {"", ",1,2"},
      {std::string("ab\0\xFF\xFF", 5), "ab,1,2"},
      {"\xC3\x89T\xC3\x89", "\xC3\x89T\xC3\x89,1,2"},
      {"x,y", "x,y,1,2"},
      {"a" + halves, kConversionFailure},
      {"bad\xFF", kConversionFailure},
  };
  for (const Case& c : cases) {
    fakehost::reset();
    fakehost::add("qva", "n", c.stored, 1, 2);
    EXPECT_EQ(infoOf(Asked("n"), &source("qva")), c.record) << c.stored.size();
    EXPECT_EQ(existsOf(Asked("n"), &source("qva")), "true") << "exists reads no name";
  }
}

TEST_F(Lookups, NamesReachArchivesAsUtf8) {
  fakehost::add("qv2", "\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89", 4, 5);
  EXPECT_EQ(infoOf(Asked("\xC3\xA9t\xC3\xA9")), "\xC3\x89T\xC3\x89,4,5");
  EXPECT_EQ(fakehost::calls(), (Calls{"qva:\xC3\xA9t\xC3\xA9", "qv2:\xC3\xA9t\xC3\xA9"}));
}

TEST_F(Lookups, LooseFiles) {
  touch("file.txt");
  fs::create_directory("folder");
  touch("caf\xC3\xA9.txt");

  struct Case {
    std::string name;
    bool found;
  };
  const Case cases[] = {{"file.txt", true},     {"folder", true},
                        {"./folder/../file.txt", true}, {"caf\xC3\xA9.txt", true},
                        {"missing.txt", false}, {"", false},
                        {"file.txt/", false}};
  for (const Case& c : cases) {
    char buffer[arc::kNameBufferSize];
    std::memset(buffer, 0xFF, sizeof buffer);
    bool found = !c.found;
    ASSERT_FALSE(arc::rawGetFile(Asked(c.name), buffer, found)) << c.name;
    ASSERT_EQ(found, c.found) << c.name;
    if (c.found) {
      EXPECT_EQ(std::string(buffer), c.name);
    } else {
      EXPECT_EQ(buffer[0], '\xFF') << "the name buffer must stay untouched";
    }
  }
}

// What a 32-bit stat cannot describe (EOVERFLOW) is still a file that exists: over 2 GiB (made
// sparse, so it takes no room) and changed a century from now.
TEST_F(Lookups, LooseFilesBeyondWhatA32BitStatHolds) {
  touch("large.bin");
  fs::resize_file("large.bin", (std::uintmax_t{1} << 31) + 1);
  touch("future.txt");
  fs::last_write_time("future.txt",
                      fs::file_time_type::clock::now() + std::chrono::hours(24 * 365 * 100));
  for (const char* name : {"large.bin", "future.txt"}) {
    char buffer[arc::kNameBufferSize];
    bool found = false;
    ASSERT_FALSE(arc::rawGetFile(Asked(name), buffer, found)) << name;
    EXPECT_TRUE(found) << name;
  }
}

TEST_F(Lookups, OverlongLooseNameIsAnErrorNotAnOverrun) {
  // No single name component may exceed 255 bytes, so the long path goes through a folder.
  const std::string folder(200, 'd');
  const std::string path = folder + "/" + std::string(100, 'f');
  fs::create_directory(folder);
  touch(path);
  const std::string tooLong = "File name too long: " + path;

  char buffer[arc::kNameBufferSize + 64];
  std::memset(buffer, 0xFF, sizeof buffer);
  bool found = false;
  EXPECT_EQ(messageOf(arc::rawGetFile(Asked(path), buffer, found)), tooLong);
  for (std::size_t i = 0; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], '\xFF') << i;
  EXPECT_EQ(existsOf(Asked(path)), tooLong);
  EXPECT_EQ(infoOf(Asked(path)), tooLong);
  EXPECT_EQ(infoOf(Asked(path), &source("raw")), tooLong);
  EXPECT_TRUE(fakehost::calls().empty()) << "the failure ends the search";

  const std::string missing = folder + "/" + std::string(100, 'm');
  fakehost::add("qv2", missing, "M", 1, 2);
  EXPECT_FALSE(arc::rawGetFile(Asked(missing), buffer, found));
  EXPECT_FALSE(found);
  EXPECT_EQ(infoOf(Asked(missing)), "M,1,2");

  const std::string fits = folder + "/" + std::string(55, 'e');  // exactly 256 bytes
  touch(fits);
  EXPECT_EQ(infoOf(Asked(fits), &source("raw")), fits + ",0,0");
}

}  // namespace
