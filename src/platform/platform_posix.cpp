// POSIX implementation of the platform operations. Host text here is UTF-8.
#if !defined(_WIN32)

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/platform.hpp"

namespace platform {

namespace {
pthread_once_t bindOnce = PTHREAD_ONCE_INIT;
std::atomic<void (*)()> binder{nullptr};
void runBinder() { binder.load(std::memory_order_relaxed)(); }
}  // namespace

void callOnce(void (*bind)()) noexcept {
  binder.store(bind, std::memory_order_relaxed);
  ::pthread_once(&bindOnce, &runBinder);
}

void* openExecutable() noexcept { return ::dlopen(nullptr, RTLD_NOW); }

GenericFunction findSymbol(void* module, const char* name) noexcept {
  if (module == nullptr) return nullptr;
  void* const symbol = ::dlsym(module, name);
  GenericFunction fn;
  static_assert(sizeof fn == sizeof symbol);
  std::memcpy(&fn, &symbol, sizeof fn);
  return fn;
}

void closeExecutable(void* module) noexcept {
  if (module != nullptr) ::dlclose(module);
}

bool pathExists(const char* host, const WideChar*) noexcept {
  // Existence alone: stat on a 32-bit build fails with EOVERFLOW for a file over 2 GiB, a
  // 64-bit inode number or a time past 2038. access checks the folders on the way with the
  // real rather than the effective ids; they differ only in a set-user-ID host.
  return ::access(host, F_OK) == 0;
}

std::uint32_t illFormedTextError() noexcept { return EILSEQ; }

std::size_t errorText(std::uint32_t code, char* out, std::size_t room) noexcept {
  const char* const text = std::strerror(static_cast<int>(code));
  const std::size_t size = std::strlen(text);
  if (size >= room) {
    if (room != 0) *out = '\0';
    return 0;
  }
  std::memcpy(out, text, size + 1);
  return size;
}

}  // namespace platform

#endif
