/* zovur.h: what a host application, its bridge library (qvlua.dll, on Linux libqvlua.so)
   and the zovur module share. C89, C99 and C++. docs/hosting.md has the whole contract.

   Who defines what before including it:
     the bridge library  QVLUA_BUILDING  (the QL_ functions are its exports)
     the module          ZOVUR_BUILDING  (luaopen_zovur and the script functions are its exports)
     a host              nothing         (on Windows both sets are then imports) */
#ifndef ZOVUR_H
#define ZOVUR_H

#if defined(_MSC_VER) && _MSC_VER < 1600
/* Visual C++ before 2010 has no <stdint.h>. */
typedef __int32 int32_t;
#else
#include <stdint.h>
#endif

/* Every function below uses the platform's C calling convention: cdecl on 32-bit Windows. */
#if defined(_WIN32)
#define QVLUA_CALL __cdecl
#if defined(QVLUA_BUILDING)
#define QVLUA_API __declspec(dllexport)
#else
#define QVLUA_API __declspec(dllimport)
#endif
#if defined(ZOVUR_BUILDING)
#define ZOVUR_API __declspec(dllexport)
#else
#define ZOVUR_API __declspec(dllimport)
#endif
#else
#define QVLUA_CALL
#if defined(__GNUC__)
#define QVLUA_API __attribute__((visibility("default")))
#define ZOVUR_API __attribute__((visibility("default")))
#else
#define QVLUA_API
#define ZOVUR_API
#endif
#endif

/* The bytes of the name buffer a lookup writes into: a name of at most 256 bytes and its NUL. */
#define ZOVUR_NAME_BUFFER_SIZE 257

#ifdef __cplusplus
extern "C" {
#endif

/* The host's script state (a Lua state in the stand-in host); opaque to the module. */
typedef void* ScriptState;

/* A script function: takes the calling script's state, pushes its results with QL_push* and
   returns how many it pushed, or raises a script error with QL_error. */
typedef int32_t(QVLUA_CALL* QvScriptFunction)(ScriptState state);

/* ---- the bridge: seven functions the host's qvlua library exports ---- */

/* The number of arguments the script passed, trailing nils included. */
QVLUA_API int32_t QVLUA_CALL QL_gettop(ScriptState state);
/* The argument at a 1-based index as NUL-terminated host text, or null when it has no text
   form; valid until the caller's next QL_push* or QL_error. */
QVLUA_API const char* QVLUA_CALL QL_tostring(ScriptState state, int32_t index);
/* Pushes one boolean result (0 or 1). */
QVLUA_API void QVLUA_CALL QL_pushboolean(ScriptState state, int32_t value);
/* Pushes one number result. */
QVLUA_API void QVLUA_CALL QL_pushnumber(ScriptState state, double value);
/* Pushes one string result, copying the text: the caller's buffer may go once it returns. */
QVLUA_API void QVLUA_CALL QL_pushstring(ScriptState state, const char* text);
/* Raises a script error with that message (host text, copied). It may leave without
   returning (longjmp, C++ exception, structured exception); when it returns, its result is
   what the script function returns. QL_tostring and QL_push* may leave the same ways. */
QVLUA_API int32_t QVLUA_CALL QL_error(ScriptState state, const char* message);
/* Makes `fn` callable from scripts under the global `name`, in the state the bridge chooses
   (it takes none: the stand-in bridge uses the state its host attached on the calling thread). */
QVLUA_API void QVLUA_CALL QL_register(const char* name, QvScriptFunction fn);

/* ---- the module: zovur.dll (zovur.so) exports these four, by these names ---- */

/* The loader entry: registers zovur_exists, zovur_getFileInfo and zovur_version through
   QL_register, in that order, and returns 0. It may be called again; it binds no lookup. */
ZOVUR_API int32_t QVLUA_CALL luaopen_zovur(ScriptState state);
/* zovur_exists(filename [, key]) -> boolean. */
ZOVUR_API int32_t QVLUA_CALL zovur_exists(ScriptState state);
/* zovur_getFileInfo(filename [, key]) -> name, value1, value2; or no results. */
ZOVUR_API int32_t QVLUA_CALL zovur_getFileInfo(ScriptState state);
/* zovur_version() -> the module's version, as text. */
ZOVUR_API int32_t QVLUA_CALL zovur_version(ScriptState state);

/* ---- the archive lookups: two functions the host executable exports ---- */

/* An archive lookup. `name`: the name the script asked for, NUL-terminated UTF-8, valid until
   the lookup returns. `nameBuffer`: exactly ZOVUR_NAME_BUFFER_SIZE (257) bytes, all 0xFF. On
   success write the stored name in host text, at most 256 bytes and a NUL, never more: what
   lies past the 257 bytes is the caller's stack. `value1`, `value2`: set to 0; on success set
   both. Returns non-zero when the archive has the file. It may call back into scripts, and
   may leave by longjmp, C++ exception or structured exception. On Windows a processor fault
   inside it becomes a script error, and whatever it held (a lock it took) stays held unless a
   cleanup handler of its own releases it. Several script threads may call it at once. */
typedef int32_t(QVLUA_CALL* QvtrGetFileFuncPtr)(const char* name, char* nameBuffer,
                                                int32_t* value1, int32_t* value2);

/* The first archive kind's lookup (key "qva"), found by this name among the running
   executable's exports (GetProcAddress; on Linux dlsym, so export it with -rdynamic) on the
   first zovur_exists or zovur_getFileInfo. Undecorated, cdecl, of type QvtrGetFileFuncPtr. */
int32_t QVLUA_CALL QVAGetFile(const char* name, char* nameBuffer, int32_t* value1,
                              int32_t* value2);
/* The second archive kind's lookup (key "qv2"): found and called as QVAGetFile is. */
int32_t QVLUA_CALL QV2GetFile(const char* name, char* nameBuffer, int32_t* value1,
                              int32_t* value2);

#ifdef __cplusplus
}
#endif

#endif
