// The script function frame, the version, the loader entry and the library entry, driven
// through a recording bridge.
#include <gtest/gtest.h>

#include <csetjmp>
#include <new>
#include <stdexcept>
#include <string>

#include "fake_bridge.hpp"
#include "qvtrdll.hpp"

namespace dll {
std::int32_t onLibraryEntry(std::uint32_t reason) noexcept;
}

namespace {

using Strings = std::vector<std::string>;

std::int32_t throwsRuntimeError(ScriptState) {
  const std::string alive(100, 'x');  // must be released before QL_error runs
  throw std::runtime_error("boom: " + alive.substr(0, 3));
}
std::int32_t throwsNonAscii(ScriptState) { throw std::runtime_error("Unknown Key: \xC3\xA9"); }
std::int32_t runsOutOfMemory(ScriptState) { throw std::bad_alloc(); }
std::int32_t throwsSomethingElse(ScriptState) { throw 42; }
std::int32_t returnsTwo(ScriptState state) {
  QL_pushboolean(state, 1);
  QL_pushboolean(state, 0);
  return 2;
}

TEST(Frame, FailuresReachQlErrorAndItsResultIsReturned) {
  struct Case {
    qvtrdll::Body body;
    std::string message;
  };
  const Case cases[] = {
      {throwsRuntimeError, "boom: xxx"},
      {throwsNonAscii, "Unknown Key: \xC3\xA9"},
      {runsOutOfMemory, "Out of memory"},
      {throwsSomethingElse, "Unknown failure"},
  };
  for (const Case& c : cases) {
    FakeState s;
    EXPECT_EQ(qvtrdll::runInFrame(s.state(), c.body), s.errorResult);
    EXPECT_EQ(s.errors, Strings{c.message});
  }
}

TEST(Frame, BodyThatFinishesReturnsItsCount) {
  FakeState s;
  EXPECT_EQ(qvtrdll::runInFrame(s.state(), returnsTwo), 2);
  EXPECT_TRUE(s.errors.empty());
  EXPECT_EQ(s.pushed, (Strings{"true", "false"}));
}

// Calls `fn` with a QL_error that longjmps out, as Lua's does; true when it left that way.
bool leavesThroughQlError(FakeState& s, std::int32_t (*fn)(ScriptState)) {
  std::jmp_buf escape;
  s.escape = &escape;
  if (setjmp(escape) == 0) {
    fn(s.state());
    return false;
  }
  return true;
}

std::int32_t framedFailure(ScriptState state) {
  return qvtrdll::runInFrame(state, throwsRuntimeError);
}

// Under the sanitizer build a leak across the longjmp fails this test.
TEST(Frame, QlErrorThatNeverReturnsLeavesNothingBehind) {
  for (int round = 0; round < 3; ++round) {
    FakeState s;
    EXPECT_TRUE(leavesThroughQlError(s, framedFailure));
    EXPECT_EQ(s.errors, Strings{"boom: xxx"});
  }
  // The argument-count error is raised directly, and must leave the same way.
  FakeState s;
  s.args = {std::string("a"), std::string("raw"), std::string("extra")};
  EXPECT_TRUE(leavesThroughQlError(s, zovur_exists));
  EXPECT_EQ(s.errors, Strings{"引数が不正です。'zovur_exists(filename[, key])'"});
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

TEST(ScriptFunctions, WrongArgumentCountsRaiseTheirOwnMessage) {
  struct Case {
    std::int32_t (*fn)(ScriptState);
    std::string message;
  };
  const Case cases[] = {
      {zovur_exists, "引数が不正です。'zovur_exists(filename[, key])'"},
      {zovur_getFileInfo, "引数が不正です。'zovur_getFileInfo(filename[, key])'"},
  };
  for (const Case& c : cases) {
    for (std::size_t count : {0u, 3u}) {
      FakeState s;
      s.args.assign(count, std::string("raw"));
      EXPECT_EQ(c.fn(s.state()), s.errorResult);
      EXPECT_EQ(s.errors, Strings{c.message});
      EXPECT_TRUE(s.pushed.empty());
    }
  }
}

TEST(ScriptFunctions, ArgumentWithoutTextIsAnAccessViolation) {
  FakeState s;
  s.args = {std::string("x"), std::nullopt};
  EXPECT_EQ(zovur_getFileInfo(s.state()), s.errorResult);
  EXPECT_EQ(s.errors, Strings{"Access Violation"});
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
  EXPECT_EQ(dll::onLibraryEntry(1), 1);  // process attach
  EXPECT_EQ(dll::onLibraryEntry(0), 1);  // process detach
  EXPECT_EQ(dll::onLibraryEntry(2), 0);  // thread attach
  EXPECT_EQ(dll::onLibraryEntry(3), 0);  // thread detach
  EXPECT_EQ(dll::onLibraryEntry(7), 1);
}

}  // namespace
