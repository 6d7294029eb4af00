// Test hooks for scripts on several threads at once, and the process's memory in use.
#ifndef QVHOST_THREAD_HOOKS_H
#define QVHOST_THREAD_HOOKS_H

#include "host_lua.h"
#include "program_os.h"

namespace host {

// The loaded module's loader entry, which each thread's state is opened with.
void attachThreadHooks(LoaderEntry entry);

// qvhost.runThreads and memoryInUse.
extern const luaL_Reg threadHookFunctions[];

}  // namespace host

#endif
