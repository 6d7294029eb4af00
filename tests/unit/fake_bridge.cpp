/*
 * Implements the bridge's QL_ calls over a FakeState reached through the opaque ScriptState, so a
 * test can read back what a script function pushed and raised. Every push and QL_error first runs
 * the state's duringBridgeCall hook. A push can be made to throw ForeignError on a chosen count,
 * and QL_error longjmps, throws or returns errorResult.
 */
#include "fake_bridge.hpp"

#include <csetjmp>
#include <string>

namespace {

// ScriptState is the FakeState's own address, as FakeState::state() hands it out.
FakeState& fake(ScriptState state) { return *static_cast<FakeState*>(state); }

void push(ScriptState state, std::string value) {
  FakeState& s = fake(state);
  if (s.duringBridgeCall) s.duringBridgeCall();
  // The count runs from 1 across all pushes: throwingPush 2 throws on the second push, leaving
  // only the first recorded.
  if (++s.pushes == s.throwingPush) throw ForeignError{"push failed"};
  s.pushed.push_back(std::move(value));
}

}  // namespace

std::vector<std::pair<std::string, QvScriptFunction>>& registeredFunctions() {
  static std::vector<std::pair<std::string, QvScriptFunction>> registered;
  return registered;
}

extern "C" {

int32_t QL_gettop(ScriptState state) { return static_cast<int32_t>(fake(state).args.size()); }

const char* QL_tostring(ScriptState state, int32_t index) {
  // Script indices start at 1; at() throws for an index past the arguments.
  auto& arg = fake(state).args.at(static_cast<std::size_t>(index - 1));
  return arg ? arg->c_str() : nullptr;
}

void QL_pushboolean(ScriptState state, int32_t value) { push(state, value ? "true" : "false"); }

void QL_pushnumber(ScriptState state, double value) {
  // Recorded as a truncated whole number, so 3.9 becomes "3".
  push(state, std::to_string(static_cast<long long>(value)));
}

void QL_pushstring(ScriptState state, const char* text) {
  push(state, "'" + std::string(text) + "'");
}

int32_t QL_error(ScriptState state, const char* message) {
  FakeState& s = fake(state);
  if (s.duringBridgeCall) s.duringBridgeCall();
  s.errors.emplace_back(message);
  // The jump is checked first, so a set escape wins over errorThrows.
  if (s.escape != nullptr) std::longjmp(*s.escape, 1);
  if (s.errorThrows) throw ForeignError{message};
  return s.errorResult;
}

void QL_register(const char* name, QvScriptFunction fn) {
  registeredFunctions().emplace_back(name, fn);
}

}  // extern "C"
