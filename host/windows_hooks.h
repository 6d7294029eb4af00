// Test hooks only Windows has: faults met inside an archive entry point, the host's own
// handlers, and the module's file queries as it makes them.
#ifndef QVHOST_WINDOWS_HOOKS_H
#define QVHOST_WINDOWS_HOOKS_H

#include "host_lua.h"

#if defined(_WIN32)
#include <windows.h>

namespace host {

// Runs the fault armed by qvhost.faultNext, once; false when the host's own handling of a
// fault went wrong.
bool faultNow();

// The loaded module, whose entry point and import slots the hooks reach.
void attachWindowsHooks(HMODULE module);

// qvhost.faultNext, libraryEntry, windowsVersion, fileQueries, sehHead, cleanupRuns,
// handledFault, withOuterHandler, runCatching and floatControl.
extern const luaL_Reg windowsHookFunctions[];

}  // namespace host

#else

namespace host {
inline bool faultNow() { return true; }
inline const luaL_Reg windowsHookFunctions[] = {{nullptr, nullptr}};
}  // namespace host

#endif

#endif
