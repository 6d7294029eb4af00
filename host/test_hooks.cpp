// Test hooks of every platform: a bridge whose calls fail, an allocator that fails (in a host
// of its own), and script callbacks that an archive lookup runs.

#include "test_hooks.h"

#include <cstdlib>
#include <new>

#include "archive.h"
#include "qvlua_host.h"

namespace host {
namespace {

// The script function qvhost.onLookup set, as a registry reference, and the state it runs on.
lua_State* hostState = nullptr;
int lookupHook = LUA_NOREF;
// Whether its error leaves the entry point (and the module's call) rather than being caught.
bool lookupHookRaises = false;

// qvhost.bridgeFailEvery(n): every n-th QL_tostring or QL_push* call raises; 0 stops it.
int luaBridgeFailEvery(lua_State* L) {
  const lua_Integer n = luaL_checkinteger(L, 1);
  luaL_argcheck(L, n >= 0, 1, "not a count");
  qvlua_failEvery(static_cast<unsigned>(n));
  return 0;
}

// qvhost.onLookup(fn [, raise]): QVAGetFile calls fn(name) before it answers, under a
// protected call, or when `raise` is true without one, so that fn's error leaves the entry
// point as the host's Lua raises it; no function clears it.
int luaOnLookup(lua_State* L) {
  if (!lua_isnoneornil(L, 1)) luaL_checktype(L, 1, LUA_TFUNCTION);
  luaL_unref(L, LUA_REGISTRYINDEX, lookupHook);
  lookupHook = LUA_NOREF;
  lookupHookRaises = lua_toboolean(L, 2) != 0;
  if (!lua_isnoneornil(L, 1)) {
    lua_pushvalue(L, 1);
    lookupHook = luaL_ref(L, LUA_REGISTRYINDEX);
  }
  return 0;
}

#if defined(QVHOST_FAILING_ALLOCATOR)
std::size_t failingAllocation = 0;  // the size from which the next allocation fails; 0: none

// qvhost.failAllocation(bytes): the next allocation of at least that many bytes fails as
// running out of memory does; 0 takes it back.
int luaFailAllocation(lua_State* L) {
  failingAllocation = static_cast<std::size_t>(luaL_checkinteger(L, 1));
  return 0;
}
#endif

}  // namespace

void attachTestHooks(lua_State* L) { hostState = L; }

// Runs on the host's state, as a host that answers from script code does: under a protected
// call, whose failure is logged as a call, or raising its error out of the entry point.
void callLookupHook(const char* name) {
  if (lookupHook == LUA_NOREF) return;
  lua_State* L = hostState;
  lua_rawgeti(L, LUA_REGISTRYINDEX, lookupHook);
  lua_pushstring(L, name);
  if (lookupHookRaises) {
    lua_call(L, 1, 0);
    return;
  }
  if (lua_pcall(L, 1, 0, 0) != 0) {
    const char* message = lua_tostring(L, -1);
    logCall(std::string("onLookup failed: ") + (message != nullptr ? message : "?"));
    lua_pop(L, 1);
  }
}

int takeLog(lua_State* L, std::vector<std::string>& log) {
  lua_createtable(L, static_cast<int>(log.size()), 0);
  for (std::size_t i = 0; i < log.size(); ++i) {
    lua_pushlstring(L, log[i].data(), log[i].size());
    lua_rawseti(L, -2, static_cast<int>(i + 1));
  }
  log.clear();
  return 1;
}

const luaL_Reg testHookFunctions[] = {{"bridgeFailEvery", luaBridgeFailEvery},
                                      {"onLookup", luaOnLookup},
#if defined(QVHOST_FAILING_ALLOCATOR)
                                      {"failAllocation", luaFailAllocation},
#endif
                                      {nullptr, nullptr}};

}  // namespace host

#if defined(QVHOST_FAILING_ALLOCATOR)
// Every C++ allocation in the process, the module's included (the executable's operator new
// takes the place of the C++ runtime's), so that a test can make memory run out inside a
// call. Only in a host of its own: valgrind and the sanitizers bring allocators of their own.
namespace {
void* allocate(std::size_t size) {
  if (host::failingAllocation != 0 && size >= host::failingAllocation) {
    host::failingAllocation = 0;
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size != 0 ? size : 1)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#endif
