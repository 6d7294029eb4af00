// Linked into one host variant only: MinGW's shared libgcc is in the process before the module
// is loaded, as a host built with it, or a plug-in that the host loaded earlier, brings it.
#include <windows.h>

#include <cstdio>

namespace {

struct SharedLibgcc {
  SharedLibgcc() {
    if (LoadLibraryA("libgcc_s_dw2-1.dll") != nullptr) return;
    std::fprintf(stderr, "qvhost: cannot load libgcc_s_dw2-1.dll (error %lu)\n", GetLastError());
    ExitProcess(2);
  }
} sharedLibgcc;

}  // namespace
