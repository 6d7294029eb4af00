// The registry, the lookups across sources, and loose files on disk.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "arc/file.hpp"
#include "fake_host.hpp"

namespace {

namespace fs = std::filesystem;
using Calls = std::vector<std::string>;

// Runs each test in a fresh current directory, with the registry bound to this program's
// own exported entry points.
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
    fs::current_path(previous_);
    fs::remove_all(dir_);
  }
  static void bind(void* module) {
    arc::loadHostEntryPoints(module);
    platform::closeExecutable(module);
  }
  static void touch(const fs::path& path) { std::ofstream(path) << "x"; }
  static qvtr::Text text(const std::string& s) { return qvtr::Text(s); }

  static std::string failureOf(const std::function<void()>& f) {
    try {
      f();
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "<no failure>";
  }

 private:
  fs::path previous_, dir_;
};

TEST_F(Lookups, RegistryHoldsExactlyTheThreeKeysInSearchOrder) {
  const auto& funcs = arc::getFileFuncs();
  ASSERT_EQ(funcs.size(), 3u);
  for (const auto key : arc::searchOrder) {
    ASSERT_TRUE(funcs.count(key)) << key;
    EXPECT_NE(funcs.find(key)->second, nullptr) << key;
  }
  EXPECT_EQ(arc::searchOrder[0], "raw");
  EXPECT_EQ(arc::searchOrder[1], "qva");
  EXPECT_EQ(arc::searchOrder[2], "qv2");
}

// A registry with free slots: they match no key, not even three NUL bytes. A NUL-terminated
// key matches only whole and is read no further than its NUL: each sits on a heap block of
// its exact size, so that the sanitizer build sees any read past it.
TEST(Registry, KeysMatchWholeAndFreeSlotsMatchNothing) {
  arc::FileFuncMap map;
  map.insert_or_assign("qva", nullptr);
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(map.find(std::string_view("qva")), map.begin());
  using std::string_view;
  for (const string_view key : {string_view("\0\0\0", 3), string_view("\xFF\xFF\xFF"),
                                string_view("qv2"), string_view("qva\0", 4)}) {
    EXPECT_EQ(map.find(key), map.end()) << key.size();
  }
  EXPECT_THROW((void)map.at("qv2"), std::out_of_range);

  for (const std::string key : {"", "q", "qv", "qva", "qvaa", "QVA", "qv2"}) {
    const auto exact = std::make_unique<char[]>(key.size() + 1);
    std::memcpy(exact.get(), key.c_str(), key.size() + 1);
    EXPECT_EQ(map.find(exact.get()), key == "qva" ? map.begin() : map.end()) << key;
  }
  const char followed[] = "qva\0qv2";
  EXPECT_EQ(map.find(static_cast<const char*>(followed)), map.begin());
}

TEST_F(Lookups, KeylessSearchStopsAtTheFirstSourceThatHasTheFile) {
  fakehost::add("qva", "both", "from-qva", 1, 2);
  fakehost::add("qv2", "both", "from-qv2", 3, 4);
  fakehost::add("qv2", "late", "late", 5, 6);
  touch("loose");
  fakehost::add("qva", "loose", "shadowed", 9, 9);

  EXPECT_EQ(arc::getFileInfo(text("both")).text.view(), "from-qva,1,2");
  EXPECT_EQ(fakehost::calls(), (Calls{"qva:both"}));

  fakehost::reset();
  fakehost::add("qv2", "late", "late", 5, 6);
  EXPECT_TRUE(arc::exists(text("late")));
  EXPECT_EQ(fakehost::calls(), (Calls{"qva:late", "qv2:late"}));

  fakehost::reset();
  EXPECT_EQ(arc::getFileInfo(text("loose")).text.view(), "loose,0,0");
  EXPECT_TRUE(arc::exists(text("loose")));
  EXPECT_TRUE(fakehost::calls().empty()) << "a loose file must shadow the archives";

  const qvtr::LookupResult none = arc::getFileInfo(text("nowhere"));
  EXPECT_EQ(none.found, 0);
  EXPECT_EQ(none.text.view(), "");
  EXPECT_FALSE(arc::exists(text("nowhere")));
}

TEST_F(Lookups, KeyedLookupsAskOnlyThatSource) {
  fakehost::add("qv2", "f", "F.BIN", -1, 2147483647);
  EXPECT_FALSE(arc::exists(text("f"), "qva"));
  const qvtr::LookupResult r = arc::getFileInfo(text("f"), "qv2");
  EXPECT_EQ(r.found, 1);
  EXPECT_EQ(r.text.view(), "F.BIN,-1,2147483647");
  EXPECT_EQ(fakehost::calls(), (Calls{"qva:f", "qv2:f"}));
}

TEST_F(Lookups, UnknownKeyIsRefusedBeforeAnySourceIsCalled) {
  for (const std::string key : {"RAW", "Qva", "zip", "", "raw "}) {
    EXPECT_EQ(failureOf([&] { (void)arc::exists(text("f"), key); }), "Unknown Key: " + key);
    EXPECT_EQ(failureOf([&] { (void)arc::getFileInfo(text("f"), key); }), "Unknown Key: " + key);
  }
  EXPECT_TRUE(fakehost::calls().empty());
}

TEST_F(Lookups, MissingHostExportsKeepTheirKeysAndEndTheSearch) {
  bind(nullptr);  // a host that exports neither entry point
  ASSERT_EQ(arc::getFileFuncs().size(), 3u);
  EXPECT_EQ(arc::getFileFuncs().at("qva"), nullptr);
  EXPECT_EQ(failureOf([&] { (void)arc::exists(text("f"), "qv2"); }), "Access Violation");
  EXPECT_EQ(failureOf([&] { (void)arc::getFileInfo(text("f")); }), "Access Violation");
  touch("here");
  EXPECT_TRUE(arc::exists(text("here"))) << "raw answers before the empty entries";
  EXPECT_TRUE(fakehost::calls().empty());
}

TEST_F(Lookups, NameWithoutNulInTheBufferIsCutAt256Bytes) {
  fakehost::add("qva", "long", std::string(300, 'L'), 1, 1);
  fakehost::add("qva", "full", std::string(256, 'F'), 2, 2);
  EXPECT_EQ(arc::getFileInfo(text("long"), "qva").text.view(), std::string(256, 'L') + ",1,1");
  EXPECT_EQ(arc::getFileInfo(text("full"), "qva").text.view(), std::string(256, 'F') + ",2,2");
}

TEST_F(Lookups, NamesReachArchivesAsUtf8AndComeBackFromHostText) {
  fakehost::add("qva", "\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89", 4, 5);
  EXPECT_EQ(arc::getFileInfo(text("\xC3\xA9t\xC3\xA9"), "qva").text.view(), "\xC3\x89T\xC3\x89,4,5");
}

// The reader of a record converts its name only when the record says it is not plain ASCII,
// so that must hold for whatever the same record storage held before.
TEST_F(Lookups, RecordKnowsWhetherItsNameIsPlainAscii) {
  fakehost::add("qva", "wide", "\xC3\x89T\xC3\x89", 1, 2);
  fakehost::add("qva", "plain", "PLAIN", 3, 4);
  const arc::FileFuncMap::Entry& qva = arc::requireSource("qva");
  qvtr::LookupResult result;
  struct Step {
    const char* name;
    bool plainAscii;
  };
  for (const Step step : {Step{"wide", false}, Step{"plain", true}, Step{"wide", false},
                          Step{"nowhere", true}}) {
    arc::getFileInfo(text(step.name), qva, result);
    EXPECT_EQ(result.text.isPlainAscii(), step.plainAscii) << step.name;
  }
  EXPECT_EQ(result.found, 0);
}

TEST_F(Lookups, LooseFiles) {
  touch("file.txt");
  fs::create_directory("folder");
  touch("caf\xC3\xA9.txt");

  struct Case {
    std::string name;
    std::int32_t found;
  };
  const Case cases[] = {{"file.txt", 1}, {"folder", 1}, {"./folder/../file.txt", 1},
                        {"caf\xC3\xA9.txt", 1}, {"missing.txt", 0}, {"", 0}};
  for (const Case& c : cases) {
    char buffer[arc::kNameBufferSize];
    std::memset(buffer, 0xFF, sizeof buffer);
    std::int32_t v1 = 11, v2 = 22;
    ASSERT_EQ(arc::rawGetFile(c.name.c_str(), buffer, &v1, &v2), c.found) << c.name;
    EXPECT_EQ(v1, 0);
    EXPECT_EQ(v2, 0);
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
    std::int32_t v1, v2;
    EXPECT_EQ(arc::rawGetFile(name, buffer, &v1, &v2), 1) << name;
  }
}

TEST_F(Lookups, OverlongLooseNameIsAnErrorNotAnOverrun) {
  // No single name component may exceed 255 bytes, so the long path goes through a folder.
  const std::string folder(200, 'd');
  const std::string path = folder + "/" + std::string(100, 'f');
  fs::create_directory(folder);
  touch(path);

  char buffer[arc::kNameBufferSize + 64];
  std::memset(buffer, 0xFF, sizeof buffer);
  std::int32_t v1, v2;
  EXPECT_EQ(failureOf([&] { arc::rawGetFile(path.c_str(), buffer, &v1, &v2); }),
            "File name too long: " + path);
  for (std::size_t i = 0; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], '\xFF') << i;

  const std::string missing = folder + "/" + std::string(100, 'm');
  EXPECT_EQ(arc::rawGetFile(missing.c_str(), buffer, &v1, &v2), 0);

  const std::string fits = folder + "/" + std::string(55, 'e');  // exactly 256 bytes
  touch(fits);
  EXPECT_EQ(arc::getFileInfo(text(fits), "raw").text.view(), fits + ",0,0");
}

}  // namespace
