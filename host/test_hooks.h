// Test hooks of every platform: a bridge that fails, an allocator that fails, and script
// callbacks run inside an archive lookup.
#ifndef QVHOST_TEST_HOOKS_H
#define QVHOST_TEST_HOOKS_H

#include <string>
#include <vector>

#include "host_lua.h"

namespace host {

// The host's own state, which the lookup callbacks run on.
void attachTestHooks(lua_State* L);

// Calls the script's lookup callback, if one is set, with the name asked for; an error it
// raises may leave from here (qvhost.onLookup's `raise`).
void callLookupHook(const char* name);

// Pushes `log` as a Lua array, oldest first, and empties it.
int takeLog(lua_State* L, std::vector<std::string>& log);

// qvhost.bridgeFailEvery, onLookup, and in a host with the failing allocator failAllocation.
extern const luaL_Reg testHookFunctions[];

}  // namespace host

#endif
