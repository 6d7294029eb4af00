/* What the stand-in host itself needs from its bridge library, beyond the QL_ functions. */
#ifndef QVLUA_HOST_H
#define QVLUA_HOST_H

#include "qvlua.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The state that QL_register registers into (it takes no state of its own). */
QVLUA_API void QVLUA_CALL qvlua_attach(ScriptState state);

#ifdef __cplusplus
}
#endif

#endif
