// The library entry: the operating system's load and unload notifications. On POSIX the
// module has no start-up work, and the platform's library initialisation does nothing.
#if defined(_WIN32)
#include <windows.h>

#include "platform/platform.hpp"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      platform::startup();
      return TRUE;
    case DLL_PROCESS_DETACH:
      // A reserved pointer says the process is ending: the other threads are gone, perhaps
      // holding the heap's lock, and the system takes everything back anyway.
      if (reserved == nullptr) platform::shutdown();
      return TRUE;
    case DLL_THREAD_ATTACH:
    case DLL_THREAD_DETACH:
      return FALSE;
    default:
      return TRUE;
  }
}
#endif
