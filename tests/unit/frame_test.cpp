// The script functions, their frame, the version and the loader entry, driven through a
// recording bridge whose QL_error returns, longjmps or throws.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <climits>
#include <csetjmp>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <unistd.h>

#include "fake_bridge.hpp"
#include "fake_host.hpp"

namespace {

using Strings = std::vector<std::string>;
using ScriptFunction = std::int32_t (*)(ScriptState);

const std::string kNonAsciiName = "d\xC3\xA9j\xC3\xA0/vu.bin";
const std::string kExistsUsage = "引数が不正です。'zovur_exists(filename[, key])'";
const std::string kGetFileInfoUsage =
    "引数が不正です。'zovur_getFileInfo(filename[, key])'";

// How a host's QL_error leaves.
enum class Leave { returns, longjmps, throws };

// Calls fn with QL_error leaving that way; returns what fn returned, or -1 when it left.
std::int32_t callLeaving(FakeState& s, ScriptFunction fn, Leave leave) {
  std::jmp_buf escape;
  s.escape = leave == Leave::longjmps ? &escape : nullptr;
  s.errorThrows = leave == Leave::throws;
  if (setjmp(escape) != 0) return -1;
  try {
    return fn(s.state());
  } catch (const ForeignError&) {
    return -1;
  }
}

// A loose file that exists and whose path, at over 256 bytes, does not fit the name buffer;
// removed with its folder again.
class TooLongLooseFile {
 public:
  TooLongLooseFile()
      : folder_(std::filesystem::temp_directory_path() /
                ("zovur-unit-frame-" + std::to_string(::getpid()))),
        path_((folder_ / std::string(250, 'f')).string()) {
    std::filesystem::create_directories(folder_);
    std::ofstream(path_) << "x";
  }
  ~TooLongLooseFile() { std::filesystem::remove_all(folder_); }
  TooLongLooseFile(const TooLongLooseFile&) = delete;
  TooLongLooseFile& operator=(const TooLongLooseFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::filesystem::path folder_;
  std::string path_;
};

class ScriptFunctions : public ::testing::Test {
 protected:
  void SetUp() override {
    fakehost::reset();
    fakehost::add("qva", kNonAsciiName, "D\xC3\x89J\xC3\x80/VU.BIN", 3, -4);
    fakehost::add("qva", "plain", "PLAIN", 1, 2);
    fakehost::add("qv2", "commas", "a,5,6", INT_MIN, INT_MAX);
    fakehost::add("qv2", "bad", "B\xFF", 0, 0);
  }
};

TEST_F(ScriptFunctions, AnswersAndRecords) {
  struct Case {
    ScriptFunction fn;
    std::vector<std::optional<std::string>> args;
    std::int32_t results;
    Strings pushed;
  };
  const Case cases[] = {
      {zovur_exists, {kNonAsciiName}, 1, {"true"}},
      {zovur_exists, {kNonAsciiName, "qv2"}, 1, {"false"}},
      {zovur_exists, {"nowhere"}, 1, {"false"}},
      {zovur_getFileInfo, {kNonAsciiName}, 3, {"'D\xC3\x89J\xC3\x80/VU.BIN'", "3", "-4"}},
      {zovur_getFileInfo, {"commas", "qv2"}, 3, {"'a,5,6'", "-2147483648", "2147483647"}},
      {zovur_getFileInfo, {"plain", "qv2"}, 0, {}},
      {zovur_getFileInfo, {"nowhere"}, 0, {}},
  };
  for (const Case& c : cases) {
    FakeState s;
    s.args = c.args;
    EXPECT_EQ(c.fn(s.state()), c.results) << *c.args[0];
    EXPECT_EQ(s.pushed, c.pushed) << *c.args[0];
    EXPECT_TRUE(s.errors.empty()) << *c.args[0];
  }
}

// Under the sanitizer build a leak or a use after free on any of these ways out fails.
TEST_F(ScriptFunctions, EveryFailureReachesQlErrorOnceHoweverItLeaves) {
  const std::string longKey(3000, 'z');
  const std::string conversion = "Couldn't convert string: " + std::string(std::strerror(EILSEQ));
  struct Case {
    ScriptFunction fn;
    std::vector<std::optional<std::string>> args;
    std::string message;
  };
  const Case cases[] = {
      {zovur_exists, {"a", "raw", "extra"}, kExistsUsage},
      {zovur_exists, {}, kExistsUsage},
      {zovur_getFileInfo, {}, kGetFileInfoUsage},
      {zovur_exists, {kNonAsciiName, "zip"}, "Unknown Key: zip"},
      {zovur_getFileInfo, {kNonAsciiName, longKey}, "Unknown Key: " + longKey},
      {zovur_getFileInfo, {kNonAsciiName, "\xC3\xA9"}, "Unknown Key: \xC3\xA9"},
      {zovur_getFileInfo, {kNonAsciiName, std::nullopt}, "Access Violation"},
      {zovur_exists, {std::nullopt, "qva"}, "Access Violation"},
      {zovur_exists, {"\xFF"}, conversion},
      {zovur_exists, {"plain", "\xFF"}, conversion},
      {zovur_getFileInfo, {"\xFF", "zip"}, conversion},  // the name first
      {zovur_getFileInfo, {"bad", "qv2"}, conversion},
  };
  for (const Leave leave : {Leave::returns, Leave::longjmps, Leave::throws}) {
    for (const Case& c : cases) {
      FakeState s;
      s.args = c.args;
      const std::int32_t result = callLeaving(s, c.fn, leave);
      EXPECT_EQ(result, leave == Leave::returns ? s.errorResult : -1) << c.message;
      EXPECT_EQ(s.errors, Strings{c.message});
      EXPECT_TRUE(s.pushed.empty()) << c.message;
    }
  }
}

// A message reaches the script whole up to 4,096 bytes, and longer ones are cut at a
// character's end.
TEST_F(ScriptFunctions, LongMessagesAreCutAtACharactersEnd) {
  const std::string prefix = "Unknown Key: ";
  std::string accents;
  for (int i = 0; i < 2100; ++i) accents += "\xC3\xA9";
  struct Case {
    std::string key, message;
  };
  const Case cases[] = {
      {std::string(4096 - prefix.size(), 'k'), prefix + std::string(4096 - prefix.size(), 'k')},
      {std::string(5000, 'k'), prefix + std::string(4096 - prefix.size(), 'k')},
      // 4,083 bytes are left after the prefix: 2,041 characters of two bytes.
      {accents, prefix + accents.substr(0, 2 * 2041)},
  };
  for (const Case& c : cases) {
    FakeState s;
    s.args = {"plain", c.key};
    EXPECT_EQ(zovur_exists(s.state()), s.errorResult);
    ASSERT_EQ(s.errors.size(), 1u);
    EXPECT_EQ(s.errors[0].size(), c.message.size());
    EXPECT_EQ(s.errors[0], c.message);
  }
}

TEST_F(ScriptFunctions, LooseFileThatExistsWithANameTooLong) {
  const TooLongLooseFile file;
  for (const ScriptFunction fn : {zovur_exists, zovur_getFileInfo}) {
    FakeState s;
    s.args = {file.path()};
    EXPECT_EQ(fn(s.state()), s.errorResult);
    EXPECT_EQ(s.errors, Strings{"File name too long: " + file.path()});
  }
}

// A bridge call that raises (memory running out inside a push) leaves as it came.
TEST_F(ScriptFunctions, APushThatRaisesPassesThrough) {
  for (int throwing = 1; throwing <= 3; ++throwing) {
    FakeState s;
    s.args = {kNonAsciiName, "qva"};
    s.throwingPush = throwing;
    EXPECT_THROW(zovur_getFileInfo(s.state()), ForeignError);
    EXPECT_EQ(s.pushed.size(), static_cast<std::size_t>(throwing - 1));
    EXPECT_TRUE(s.errors.empty());
  }
  FakeState s;
  s.args = {kNonAsciiName};
  s.throwingPush = 1;
  EXPECT_THROW(zovur_exists(s.state()), ForeignError);
}

// A finalizer may run inside any push or QL_error, and a host entry point may call back into
// a script: the nested call must not disturb the outer one.
TEST_F(ScriptFunctions, NestedCallsLeaveTheOuterCallIntact) {
  bool inside = false;
  const auto nested = [&] {
    if (inside) return;  // the nested call's own lookups do not nest again
    inside = true;
    FakeState inner;
    inner.args = {"plain", std::string(1000, 'q')};  // a long failure of its own
    EXPECT_EQ(zovur_getFileInfo(inner.state()), inner.errorResult);
    FakeState found;
    found.args = {"plain"};
    EXPECT_EQ(zovur_getFileInfo(found.state()), 3);
    EXPECT_EQ(found.pushed, (Strings{"'PLAIN'", "1", "2"}));
    inside = false;
  };
  {
    FakeState s;
    s.args = {kNonAsciiName};
    s.duringBridgeCall = nested;
    EXPECT_EQ(zovur_getFileInfo(s.state()), 3);
    EXPECT_EQ(s.pushed, (Strings{"'D\xC3\x89J\xC3\x80/VU.BIN'", "3", "-4"}));
  }
  {
    FakeState s;
    s.args = {kNonAsciiName, std::string(1500, 'w')};
    s.duringBridgeCall = nested;
    EXPECT_EQ(zovur_exists(s.state()), s.errorResult);
    EXPECT_EQ(s.errors, Strings{"Unknown Key: " + std::string(1500, 'w')});
  }
  {
    fakehost::onLookup(nested);
    FakeState s;
    s.args = {kNonAsciiName, "qva"};
    EXPECT_EQ(zovur_getFileInfo(s.state()), 3);
    EXPECT_EQ(s.pushed, (Strings{"'D\xC3\x89J\xC3\x80/VU.BIN'", "3", "-4"}));
    fakehost::onLookup(nullptr);
  }
}

// First calls that race all wait for the one binding; run alone (as ctest runs each test),
// these are the process's first queries.
TEST_F(ScriptFunctions, FirstCallsOnManyThreadsAllSeeTheHostsEntryPoints) {
  std::vector<std::thread> threads;
  std::vector<Strings> pushed(8);
  for (std::size_t t = 0; t < pushed.size(); ++t) {
    threads.emplace_back([&pushed, t] {
      FakeState s;
      s.args = {"plain", "qva"};
      (void)zovur_getFileInfo(s.state());
      pushed[t] = s.pushed;
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const Strings& p : pushed) EXPECT_EQ(p, (Strings{"'PLAIN'", "1", "2"}));
}

// Hosts run scripts on threads with small stacks: a call, its deepest failure included, stays
// within 16 KiB. Measured on a thread whose stack is painted first, as the lowest byte that no
// longer holds the paint; the recording bridge's own frames are counted too.
TEST_F(ScriptFunctions, ACallUsesAtMost16KiBOfStack) {
  const TooLongLooseFile tooLong;
  const std::string key(3000, 'k');
  struct Run {
    ScriptFunction fn;
    std::vector<std::optional<std::string>> args;
    std::size_t depth = 0;
  };
  std::vector<Run> runs = {
      {zovur_getFileInfo, {kNonAsciiName}},          {zovur_exists, {tooLong.path()}},
      {zovur_exists, {"a", key}},                    {zovur_getFileInfo, {"bad"}},
      {zovur_exists, {}},                            {zovur_getFileInfo, {"commas", "qv2"}},
  };
  constexpr std::size_t kStack = 256 * 1024;
  std::vector<unsigned char> stack(kStack);
  for (Run& run : runs) {
    std::fill(stack.begin(), stack.end(), 0xA5);
    struct Context {
      Run* run;
      const unsigned char* entry;
    } context{&run, nullptr};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstack(&attributes, stack.data(), stack.size());
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attributes, [](void* p) -> void* {
      auto& c = *static_cast<Context*>(p);
      FakeState s;
      s.args = c.run->args;
      volatile unsigned char here = 0;
      c.entry = const_cast<const unsigned char*>(&here);
      c.run->fn(s.state());
      return nullptr;
    }, &context), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    const unsigned char* lowest = stack.data();
    while (lowest < context.entry && *lowest == 0xA5) ++lowest;
    run.depth = static_cast<std::size_t>(context.entry - lowest);
    EXPECT_LE(run.depth, 16u * 1024)
        << (run.args.empty() ? "(no arguments)" : run.args[0]->substr(0, 20));
  }
}

TEST(Version, AnswersWhateverItsArguments) {
  for (std::size_t count : {0u, 1u, 3u}) {
    FakeState s;
    s.args.assign(count, std::string("\xFF"));
    EXPECT_EQ(zovur_version(s.state()), 1);
    EXPECT_EQ(s.pushed, Strings{"'" ZOVUR_VERSION "'"});
    EXPECT_TRUE(s.errors.empty());
  }
}

TEST(LoaderEntry, RegistersTheThreeFunctionsInOrderEachTime) {
  registeredFunctions().clear();
  FakeState s;
  EXPECT_EQ(luaopen_zovur(s.state()), 0);
  EXPECT_EQ(luaopen_zovur(s.state()), 0);
  const auto& r = registeredFunctions();
  ASSERT_EQ(r.size(), 6u);
  const char* names[] = {"zovur_exists", "zovur_getFileInfo", "zovur_version"};
  const QvScriptFunction fns[] = {zovur_exists, zovur_getFileInfo, zovur_version};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(r[i].first, names[i % 3]);
    EXPECT_EQ(r[i].second, fns[i % 3]);
  }
  EXPECT_TRUE(s.pushed.empty());
}

}  // namespace
