/* The bridge's seven exports with nothing behind them: what linking zovur.dll needs in a build
   of the module alone (cmake/WindowsHost.cmake, ZOVUR_MODULE_ONLY), which has no Lua. Never
   loaded: a host brings its own qvlua.dll. */
#define QVLUA_BUILDING
#include "zovur.h"

int32_t QVLUA_CALL QL_gettop(ScriptState state) {
  (void)state;
  return 0;
}

const char* QVLUA_CALL QL_tostring(ScriptState state, int32_t index) {
  (void)state;
  (void)index;
  return 0;
}

void QVLUA_CALL QL_pushboolean(ScriptState state, int32_t value) {
  (void)state;
  (void)value;
}

void QVLUA_CALL QL_pushnumber(ScriptState state, double value) {
  (void)state;
  (void)value;
}

void QVLUA_CALL QL_pushstring(ScriptState state, const char* text) {
  (void)state;
  (void)text;
}

int32_t QVLUA_CALL QL_error(ScriptState state, const char* message) {
  (void)state;
  (void)message;
  return 0;
}

void QVLUA_CALL QL_register(const char* name, QvScriptFunction fn) {
  (void)name;
  (void)fn;
}
