/* What the stand-in host itself needs from its bridge library, beyond the QL_ functions. */
#ifndef QVLUA_HOST_H
#define QVLUA_HOST_H

#include "zovur.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The state that QL_register registers into on the calling thread (it takes no state of its
   own). */
QVLUA_API void QVLUA_CALL qvlua_attach(ScriptState state);

/* Test hook: every n-th QL_tostring or QL_push* call raises a Lua error instead, as running out
   of memory inside it would; 0 turns it off. */
QVLUA_API void QVLUA_CALL qvlua_failEvery(unsigned n);

#ifdef __cplusplus
}
#endif

#endif
