// The script function frame, the version, the loader entry and the library entry, driven
// through a recording bridge whose QL_error returns, longjmps or throws.
#include <gtest/gtest.h>

#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <functional>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

#include "fake_bridge.hpp"
#include "fake_host.hpp"
#include "qvtrdll.hpp"

namespace dll {
std::int32_t onLibraryEntry(std::uint32_t reason, void* instance, bool processExit) noexcept;
}

namespace {

using Strings = std::vector<std::string>;
using ScriptFunction = std::int32_t (*)(ScriptState);

const std::string kNonAsciiName = "d\xC3\xA9j\xC3\xA0/vu.bin";  // owned once converted

TEST(Frame, ModuleFailuresBecomeTheirHostText) {
  const std::string longKey(3000, 'k');
  struct Case {
    std::function<void()> fail;
    std::string message;
  };
  const Case cases[] = {
      {[] { throw std::runtime_error("boom"); }, "boom"},
      {[] { throw std::runtime_error("Unknown Key: \xC3\xA9"); }, "Unknown Key: \xC3\xA9"},
      {[] { throw std::bad_alloc(); }, "Out of memory"},
      // Longer than the frame's own buffer.
      {[&] { throw std::runtime_error("Unknown Key: " + longKey); }, "Unknown Key: " + longKey},
  };
  for (const Case& c : cases) {
    qvtrdll::FailureText failure;
    EXPECT_FALSE(qvtrdll::runCaptured(failure, [&](qvtrdll::CallTexts& texts) {
      texts.name = qvtr::fromHostString(kNonAsciiName.c_str());  // released however it ends
      c.fail();
    }));
    ASSERT_TRUE(failure.failed());
    EXPECT_EQ(failure.hostText(), c.message);
  }
}

TEST(Frame, WorkThatFinishesIsNoFailure) {
  qvtrdll::FailureText failure;
  int ran = 0;
  EXPECT_TRUE(qvtrdll::runCaptured(failure, [&](qvtrdll::CallTexts&) { ++ran; }));
  EXPECT_EQ(ran, 1);
  EXPECT_FALSE(failure.failed());
}

// A Lua error thrown by Lua built as C++ (or LuaJIT's unwinding) is not the module's.
TEST(Frame, ForeignExceptionsPassThroughUntouched) {
  qvtrdll::FailureText failure;
  EXPECT_THROW(qvtrdll::runCaptured(failure,
                                    [&](qvtrdll::CallTexts& texts) {
                                      texts.name = qvtr::fromHostString(kNonAsciiName.c_str());
                                      throw ForeignError{"lua"};
                                    }),
               ForeignError);
  EXPECT_FALSE(failure.failed());
}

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

class ScriptFunctions : public ::testing::Test {
 protected:
  void SetUp() override {
    fakehost::reset();
    fakehost::add("qva", kNonAsciiName, "D\xC3\x89J\xC3\x80/VU.BIN", 3, -4);
    fakehost::add("qva", "plain", "PLAIN", 1, 2);
  }
};

// Under the sanitizer build a leak or a use after free on any of these ways out fails.
TEST_F(ScriptFunctions, EveryFailureReachesQlErrorOnceHoweverItLeaves) {
  const std::string longKey(2000, 'z');
  struct Case {
    ScriptFunction fn;
    std::vector<std::optional<std::string>> args;
    std::string message;
  };
  const Case cases[] = {
      {zovur_exists, {"a", "raw", "extra"}, "引数が不正です。'zovur_exists(filename[, key])'"},
      {zovur_getFileInfo, {}, "引数が不正です。'zovur_getFileInfo(filename[, key])'"},
      {zovur_exists, {kNonAsciiName, "zip"}, "Unknown Key: zip"},
      {zovur_getFileInfo, {kNonAsciiName, longKey}, "Unknown Key: " + longKey},
      {zovur_getFileInfo, {kNonAsciiName, std::nullopt}, "Access Violation"},
      {zovur_exists, {"\xFF"}, "Couldn't convert string: " + std::string(std::strerror(EILSEQ))},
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

// A bridge call that raises (memory running out inside a push) leaves as it came.
TEST_F(ScriptFunctions, APushThatRaisesPassesThroughAndNothingIsHeld) {
  for (int throwing = 1; throwing <= 3; ++throwing) {
    FakeState s;
    s.args = {kNonAsciiName, "qva"};
    s.throwingPush = throwing;
    EXPECT_THROW(zovur_getFileInfo(s.state()), ForeignError);
    EXPECT_EQ(s.pushed.size(), static_cast<std::size_t>(throwing - 1));
    EXPECT_TRUE(s.errors.empty());
  }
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
    (void)zovur_getFileInfo(inner.state());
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

TEST(Version, AnswersWhateverItsArguments) {
  for (std::size_t count : {0u, 3u}) {
    FakeState s;
    s.args.assign(count, std::string("1"));
    EXPECT_EQ(zovur_version(s.state()), 1);
    EXPECT_EQ(s.pushed, Strings{"'0.2.0'"});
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

TEST(LibraryEntry, AnswersForEachReason) {
  EXPECT_EQ(dll::onLibraryEntry(0, nullptr, true), 1);   // process exit
  EXPECT_EQ(dll::onLibraryEntry(0, nullptr, false), 1);  // unload
  EXPECT_EQ(dll::onLibraryEntry(1, nullptr, false), 1);  // process attach, as the tests go on
  EXPECT_EQ(dll::onLibraryEntry(2, nullptr, false), 0);  // thread attach
  EXPECT_EQ(dll::onLibraryEntry(3, nullptr, false), 0);  // thread detach
  EXPECT_EQ(dll::onLibraryEntry(7, nullptr, false), 1);
}

}  // namespace
