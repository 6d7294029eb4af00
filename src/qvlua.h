/* The host bridge: the cut-down Lua interface that the host lends to extension modules. */
#ifndef QVLUA_H
#define QVLUA_H

#include <stdint.h>

#if defined(_WIN32)
#define QVLUA_CALL __cdecl
#if defined(QVLUA_BUILDING)
#define QVLUA_API __declspec(dllexport)
#else
#define QVLUA_API __declspec(dllimport)
#endif
#else
#define QVLUA_CALL
#define QVLUA_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The host's script state; opaque to modules. */
typedef void* ScriptState;
/* A script function: takes the state, returns the number of results it pushed. */
typedef int32_t(QVLUA_CALL* QvScriptFunction)(ScriptState state);

QVLUA_API int32_t QVLUA_CALL QL_gettop(ScriptState state);
/* The argument at a 1-based index as NUL-terminated host text; null when it has none. */
QVLUA_API const char* QVLUA_CALL QL_tostring(ScriptState state, int32_t index);
QVLUA_API void QVLUA_CALL QL_pushboolean(ScriptState state, int32_t value);
QVLUA_API void QVLUA_CALL QL_pushnumber(ScriptState state, double value);
/* Copies the text; the caller keeps ownership. */
QVLUA_API void QVLUA_CALL QL_pushstring(ScriptState state, const char* text);
/* Raises a script error with that message; may leave the caller without returning. */
QVLUA_API int32_t QVLUA_CALL QL_error(ScriptState state, const char* message);
/* Makes `fn` callable from scripts under the global `name`. */
QVLUA_API void QVLUA_CALL QL_register(const char* name, QvScriptFunction fn);

#ifdef __cplusplus
}
#endif

#endif
