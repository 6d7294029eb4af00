// The library entry: the operating system's load and unload notifications.
#include <cstdint>

#include "platform/platform.hpp"

namespace dll {

// Reasons as the Windows loader numbers them.
enum : std::uint32_t { kProcessDetach = 0, kProcessAttach = 1, kThreadAttach = 2, kThreadDetach = 3 };

// Returns what the library entry answers for `reason` (a Windows BOOL).
std::int32_t onLibraryEntry(std::uint32_t reason) noexcept {
  switch (reason) {
    case kProcessAttach:
      platform::startup();
      return 1;
    case kProcessDetach:
      return 1;  // the registry's entries need no release: they are addresses in the host
    case kThreadAttach:
    case kThreadDetach:
      return 0;
    default:
      return 1;
  }
}

}  // namespace dll

#if defined(_WIN32)
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  return dll::onLibraryEntry(reason) ? TRUE : FALSE;
}
#else
// On POSIX the platform's library initialisation does the start-up work.
__attribute__((constructor)) static void zovurLibraryInit() {
  dll::onLibraryEntry(dll::kProcessAttach);
}
#endif
