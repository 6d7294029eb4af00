// A bridge that records what the module asks of it, for driving script functions in tests.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qvlua.h"

struct FakeState {
  std::vector<std::optional<std::string>> args;  // nullopt: an argument without text
  std::vector<std::string> pushed;                // "true", "false", numbers, "'text'"
  std::vector<std::string> errors;                // messages given to QL_error
  std::int32_t errorResult = -7;                  // what QL_error returns ...
  std::jmp_buf* escape = nullptr;                 // ... unless it leaves through here

  ScriptState state() { return this; }
};

// Every QL_register call, in order.
std::vector<std::pair<std::string, QvScriptFunction>>& registeredFunctions();
