#include "fake_bridge.hpp"

#include <csetjmp>
#include <string>

namespace {
FakeState& fake(ScriptState state) { return *static_cast<FakeState*>(state); }
}  // namespace

std::vector<std::pair<std::string, QvScriptFunction>>& registeredFunctions() {
  static std::vector<std::pair<std::string, QvScriptFunction>> registered;
  return registered;
}

extern "C" {

int32_t QL_gettop(ScriptState state) { return static_cast<int32_t>(fake(state).args.size()); }

const char* QL_tostring(ScriptState state, int32_t index) {
  auto& arg = fake(state).args.at(static_cast<std::size_t>(index - 1));
  return arg ? arg->c_str() : nullptr;
}

void QL_pushboolean(ScriptState state, int32_t value) {
  fake(state).pushed.push_back(value ? "true" : "false");
}

void QL_pushnumber(ScriptState state, double value) {
  fake(state).pushed.push_back(std::to_string(static_cast<long long>(value)));
}

void QL_pushstring(ScriptState state, const char* text) {
  fake(state).pushed.push_back("'" + std::string(text) + "'");
}

int32_t QL_error(ScriptState state, const char* message) {
  FakeState& s = fake(state);
  s.errors.emplace_back(message);
  if (s.escape != nullptr) std::longjmp(*s.escape, 1);
  return s.errorResult;
}

void QL_register(const char* name, QvScriptFunction fn) {
  registeredFunctions().emplace_back(name, fn);
}

}  // extern "C"
