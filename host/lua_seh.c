/* Lua's ldo.c, raising and catching its errors as structured exceptions (lua_seh.h). */
#include "lua_seh.h"

#include "ldo.c"
