/* A host's code against the release package's include/zovur.h alone. Each declaration is
   taken as a pointer typed the way the contract states it, cdecl spelled out, so that a wrong
   type or calling convention in the header fails to compile. Compiled, not linked, as C89,
   C99 and C++ with warnings as errors (tests/windows/host_header.cmake). */
#include "zovur.h"

typedef int32_t(__cdecl* ScriptFunction)(ScriptState);
typedef int32_t(__cdecl* Lookup)(const char*, char*, int32_t*, int32_t*);

static char lastName[ZOVUR_NAME_BUFFER_SIZE];

/* The host's archive lookups, exported by the executable as the module finds them. */
__declspec(dllexport) int32_t __cdecl QVAGetFile(const char* name, char* nameBuffer,
                                                 int32_t* value1, int32_t* value2) {
  (void)name;
  (void)nameBuffer;
  *value1 = 0;
  *value2 = 0;
  return lastName[0] != '\0';
}

__declspec(dllexport) int32_t __cdecl QV2GetFile(const char* name, char* nameBuffer,
                                                 int32_t* value1, int32_t* value2) {
  return QVAGetFile(name, nameBuffer, value1, value2);
}

/* How many of the pointers are set: all of them. */
int hostDeclarations(void);
int hostDeclarations(void) {
  int32_t(__cdecl * gettop)(ScriptState) = &QL_gettop;
  const char*(__cdecl * tostring)(ScriptState, int32_t) = &QL_tostring;
  void(__cdecl * pushboolean)(ScriptState, int32_t) = &QL_pushboolean;
  void(__cdecl * pushnumber)(ScriptState, double) = &QL_pushnumber;
  void(__cdecl * pushstring)(ScriptState, const char*) = &QL_pushstring;
  int32_t(__cdecl * raise)(ScriptState, const char*) = &QL_error;
  void(__cdecl * registerFunction)(const char*, ScriptFunction) = &QL_register;
  ScriptFunction open = &luaopen_zovur;
  ScriptFunction exists = &zovur_exists;
  ScriptFunction getFileInfo = &zovur_getFileInfo;
  ScriptFunction version = &zovur_version;
  QvScriptFunction registered = open;
  QvtrGetFileFuncPtr qva = &QVAGetFile;
  QvtrGetFileFuncPtr qv2 = &QV2GetFile;
  Lookup asContracted = qva;
  ScriptState state = 0;
  return (gettop != 0) + (tostring != 0) + (pushboolean != 0) + (pushnumber != 0) +
         (pushstring != 0) + (raise != 0) + (registerFunction != 0) + (exists != 0) +
         (getFileInfo != 0) + (version != 0) + (registered != 0) + (qv2 != 0) +
         (asContracted != 0) + (state == 0);
}
