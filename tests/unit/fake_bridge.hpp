// A bridge that records what the module asks of it, for driving script functions in tests.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zovur.h"

// What a host's error raising throws when Lua is built as C++: nothing the module knows.
struct ForeignError {
  std::string message;
};

struct FakeState {
  std::vector<std::optional<std::string>> args;  // nullopt: an argument without text
  std::vector<std::string> pushed;                // "true", "false", numbers, "'text'"
  std::vector<std::string> errors;                // messages given to QL_error
  std::int32_t errorResult = -7;                  // what QL_error returns, unless ...
  std::jmp_buf* escape = nullptr;                 // ... it longjmps out through here,
  bool errorThrows = false;                       // ... or throws a ForeignError
  // Runs inside every QL_push* and QL_error call, before it records (a finalizer, say).
  std::function<void()> duringBridgeCall;
  // The QL_push* call (counted from 1) that throws a ForeignError instead; 0 for none.
  int throwingPush = 0;
  int pushes = 0;

  ScriptState state() { return this; }
};

// Every QL_register call, in order.
std::vector<std::pair<std::string, QvScriptFunction>>& registeredFunctions();
