// The Lua headers as the stand-in host's C++ parts include them.
#ifndef QVHOST_HOST_LUA_H
#define QVHOST_HOST_LUA_H

// LuaJIT's headers leave the C linkage to their includer.
extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#endif
