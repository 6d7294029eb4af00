/* Stand-in for the host's bridge library: the QL_ functions on the Lua 5.1 C API. */
#define QVLUA_BUILDING
#include "qvlua_host.h"

#include <lauxlib.h>
#include <lua.h>

/* Each script thread's own state: a host with several runs the loader entry on each. */
static _Thread_local lua_State* attached;

void QVLUA_CALL qvlua_attach(ScriptState state) { attached = (lua_State*)state; }

static unsigned failEvery;
static unsigned callsSinceFailure;

void QVLUA_CALL qvlua_failEvery(unsigned n) {
  failEvery = n;
  callsSinceFailure = 0;
}

/* The test hook's failure: the message Lua gives when memory runs out. */
__attribute__((noinline, cold)) static void countTowardsFailure(lua_State* L) {
  if (++callsSinceFailure < failEvery) return;
  callsSinceFailure = 0;
  lua_pushliteral(L, "not enough memory");
  lua_error(L);
}

/* One test of a flag while the hook is off, so that benchmarks through the bridge measure
   the bridge and not its test hook. */
#define mayFail(L) \
  do { \
    if (__builtin_expect(failEvery != 0, 0)) countTowardsFailure(L); \
  } while (0)

int32_t QVLUA_CALL QL_gettop(ScriptState state) { return lua_gettop((lua_State*)state); }

const char* QVLUA_CALL QL_tostring(ScriptState state, int32_t index) {
  mayFail((lua_State*)state);
  return lua_tostring((lua_State*)state, index);
}

void QVLUA_CALL QL_pushboolean(ScriptState state, int32_t value) {
  mayFail((lua_State*)state);
  lua_pushboolean((lua_State*)state, value);
}

void QVLUA_CALL QL_pushnumber(ScriptState state, double value) {
  mayFail((lua_State*)state);
  lua_pushnumber((lua_State*)state, value);
}

void QVLUA_CALL QL_pushstring(ScriptState state, const char* text) {
  mayFail((lua_State*)state);
  lua_pushstring((lua_State*)state, text);
}

/* A real Lua error: lua_error longjmps to the nearest protected call and never returns. */
int32_t QVLUA_CALL QL_error(ScriptState state, const char* message) {
  lua_pushstring((lua_State*)state, message);
  return lua_error((lua_State*)state);
}

/* Script functions are called through a closure that holds the module's function. */
static int callScriptFunction(lua_State* L) {
  const QvScriptFunction* fn = (const QvScriptFunction*)lua_touserdata(L, lua_upvalueindex(1));
  return (*fn)(L);
}

void QVLUA_CALL QL_register(const char* name, QvScriptFunction fn) {
  QvScriptFunction* slot = (QvScriptFunction*)lua_newuserdata(attached, sizeof fn);
  *slot = fn;
  lua_pushcclosure(attached, callScriptFunction, 1);
  lua_setglobal(attached, name);
}
