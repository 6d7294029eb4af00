// POSIX implementation of the platform operations. Host text here is UTF-8.
#if !defined(_WIN32)

#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/platform.hpp"
#include "qvtr/utf.hpp"

namespace platform {

namespace {

// Copies a NUL-terminated conversion result the way the Windows calls do: the count
// includes the terminator, and a too-small buffer is a failure.
template <class Out, class Str>
int deliver(const Str& converted, Out* out, int outLength) noexcept {
  const auto needed = static_cast<int>(converted.size() + 1);
  if (out == nullptr) return needed;
  if (outLength < needed) {
    errno = ERANGE;
    return 0;
  }
  std::memcpy(out, converted.c_str(), sizeof(Out) * static_cast<std::size_t>(needed));
  return needed;
}
}  // namespace

void startup(void*) noexcept {}

void shutdown() noexcept {}

void yieldThread() noexcept { ::sched_yield(); }

namespace {
pthread_key_t slotKey;
bool slotTaken = false;
}  // namespace

bool createThreadSlot(void (*ended)(void*)) noexcept {
  if (!slotTaken) slotTaken = ::pthread_key_create(&slotKey, ended) == 0;
  return slotTaken;
}

void deleteThreadSlot() noexcept {
  if (slotTaken) ::pthread_key_delete(slotKey);
  slotTaken = false;
}

void* threadSlot() noexcept { return slotTaken ? ::pthread_getspecific(slotKey) : nullptr; }

void setThreadSlot(void* value) noexcept {
  if (slotTaken) ::pthread_setspecific(slotKey, value);
}

// The key's destructor tells a thread's end.
void threadEnding() noexcept {}

const void* currentStack() noexcept { return nullptr; }

void* openExecutable() noexcept { return ::dlopen(nullptr, RTLD_NOW); }

GenericFunction findSymbol(void* module, const char* name) noexcept {
  if (module == nullptr) return nullptr;
  void* symbol = ::dlsym(module, name);
  GenericFunction fn;
  static_assert(sizeof fn == sizeof symbol);
  std::memcpy(&fn, &symbol, sizeof fn);
  return fn;
}

void closeExecutable(void* module) noexcept {
  if (module != nullptr) ::dlclose(module);
}

bool pathExistsWide(const char* utf8Path) noexcept {
  // Existence alone: stat on a 32-bit build fails with EOVERFLOW for a file over 2 GiB, a
  // 64-bit inode number or a time past 2038, and would call such a file missing. access
  // checks the folders on the way with the real rather than the effective ids; the two
  // differ only in a set-user-ID host. faccessat with AT_EACCESS would use the effective
  // ids, at several times the cost in the C library on every call.
  return ::access(utf8Path, F_OK) == 0;
}

bool pathExistsWide(const WideChar* path) noexcept {
  try {
    std::size_t n = 0;
    while (path[n] != 0) ++n;
    std::string utf8;
    return qvtr::utf::toUtf8(path, n, utf8, true) && pathExistsWide(utf8.c_str());
  } catch (...) {
    return false;
  }
}

bool pathExistsHost(const char* hostPath) noexcept { return pathExistsWide(hostPath); }

int hostToWide(const char* host, WideChar* out, int outLength) noexcept {
  try {
    std::u16string wide;
    if (!qvtr::utf::toUtf16(std::string_view(host), wide, true)) {
      errno = EILSEQ;
      return 0;
    }
    return deliver(wide, out, outLength);
  } catch (...) {
    errno = ENOMEM;
    return 0;
  }
}

int wideToHost(const WideChar* wide, char* out, int outLength) noexcept {
  try {
    std::size_t n = 0;
    while (wide[n] != 0) ++n;
    std::string host;
    if (!qvtr::utf::toUtf8(wide, n, host, true)) {
      errno = EILSEQ;
      return 0;
    }
    return deliver(host, out, outLength);
  } catch (...) {
    errno = ENOMEM;
    return 0;
  }
}

std::uint32_t illFormedTextError() noexcept { return EILSEQ; }

bool isBufferTooSmall(std::uint32_t error) noexcept { return error == ERANGE; }

std::uint32_t lastError() noexcept { return static_cast<std::uint32_t>(errno); }

std::string errorText(std::uint32_t code) { return std::strerror(static_cast<int>(code)); }

// Processor faults are not captured on POSIX: a fault ends the process as it would anyway,
// and whatever passes through is unwound by the C++ runtime or is a longjmp nothing can see.
const char* runCapturingFaults(void (*work)(void*), void (*)(void*), void* context) {
  work(context);
  return nullptr;
}

}  // namespace platform

#endif
