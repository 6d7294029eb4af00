/* Read ahead of Lua's ldo.c in the structured-exception Lua build: Lua raises its errors as
   an MSVC build of Lua compiled as C++ does (code 0xE06D7363, thrown object the lua_longjmp)
   and catches them with a frame-based handler linked around each protected call. */
#ifndef QVHOST_LUA_SEH_H
#define QVHOST_LUA_SEH_H

/* ldo.c defines it too; luaconf.h must see it now, as it is read only once. */
#define LUA_CORE
#include "luaconf.h"
#include "seh_chain.h"

#undef LUAI_THROW
#undef LUAI_TRY
#undef luai_jmpbuf

#define luai_jmpbuf SehCatch
#define LUAI_THROW(L, c) sehThrow(c)
#define LUAI_TRY(L, c, a)          \
  sehCatchLink(&(c)->b, (c));      \
  if (setjmp((c)->b.resume) == 0) { \
    a                              \
  }                                \
  sehUnlink(&(c)->b.record);

#endif
