// The library entry: the operating system's load and unload notifications.
#include <cstdint>

#include "platform/platform.hpp"
#include "qvtrdll.hpp"

namespace dll {

// Reasons as the Windows loader numbers them.
enum : std::uint32_t { kProcessDetach = 0, kProcessAttach = 1, kThreadAttach = 2, kThreadDetach = 3 };

// Returns what the library entry answers for `reason` (a Windows BOOL). `instance` is the
// module's own handle where the system gives one; `processExit` says that a process detach
// comes from the process ending rather than from unloading the module.
std::int32_t onLibraryEntry(std::uint32_t reason, void* instance, bool processExit) noexcept {
  switch (reason) {
    case kProcessAttach:
      platform::startup(instance);
      qvtrdll::openHeldTexts();
      return 1;
    case kProcessDetach:
      // At process exit the other threads are gone, perhaps while holding the heap's lock,
      // and the system takes back all memory anyway: touch nothing.
      if (processExit) return 1;
      qvtrdll::closeHeldTexts(platform::kUnloadIsKnown);
      platform::shutdown();
      return 1;
    case kThreadAttach:
      return 0;
    case kThreadDetach:
      platform::threadEnding();
      return 0;
    default:
      return 1;
  }
}

}  // namespace dll

#if defined(_WIN32)
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  // A process detach with a reserved pointer is the process ending, not FreeLibrary.
  return dll::onLibraryEntry(reason, instance, reserved != nullptr) ? TRUE : FALSE;
}
#else
// On POSIX the platform's library initialisation and finalisation do the entry's work.
__attribute__((constructor)) static void zovurLibraryInit() {
  dll::onLibraryEntry(dll::kProcessAttach, nullptr, false);
}
__attribute__((destructor)) static void zovurLibraryFini() {
  dll::onLibraryEntry(dll::kProcessDetach, nullptr, false);
}
#endif
