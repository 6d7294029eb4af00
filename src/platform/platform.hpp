// The operating-system operations the module uses. Each is implemented once per platform
// (platform_win32.cpp, platform_posix.cpp); no other code talks to the OS.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#if defined(_WIN32) && defined(__i386__)
#define ZOVUR_CDECL __attribute__((cdecl))
#else
#define ZOVUR_CDECL
#endif

#if defined(_WIN32)
#define ZOVUR_EXPORT __declspec(dllexport)
#else
#define ZOVUR_EXPORT __attribute__((visibility("default")))
#endif

namespace platform {

#if defined(_WIN32)
using WideChar = wchar_t;
#else
using WideChar = char16_t;
#endif

// Every run-time symbol is handed out as this type and cast once by its user.
using GenericFunction = void (*)();

// Start-up work of the library entry: picks the file attribute query form and learns what
// the fault capture needs of the system. `instance` is the module's own handle, where known.
void startup(void* instance) noexcept;
// The library entry's work when the module is unloaded; never called at process exit.
void shutdown() noexcept;

// Whether an unload is told apart from the process's exit. Where it is not (POSIX: dlclose
// and exit run the same finaliser, and at exit other threads still run), unloading leaves
// what other threads hold alone.
#if defined(_WIN32)
inline constexpr bool kUnloadIsKnown = true;
#else
inline constexpr bool kUnloadIsKnown = false;
#endif

// Gives the processor to other threads while this one waits for another's short task.
void yieldThread() noexcept;

// One pointer per thread for the module, null until set. createThreadSlot takes the slot
// (false when the system has none to give); `ended` then runs on each thread that ends with a
// value set, with that value. deleteThreadSlot gives it back, after which `ended` runs no more.
bool createThreadSlot(void (*ended)(void* value)) noexcept;
void deleteThreadSlot() noexcept;
void* threadSlot() noexcept;
void setThreadSlot(void* value) noexcept;
// The library entry's thread-detach call, where the platform tells thread ends that way.
void threadEnding() noexcept;

// The stack the caller runs on (a thread's, or a fiber's where a thread has several); null
// where the platform cannot tell them apart. Addresses compare only within one stack.
const void* currentStack() noexcept;

// Opens the running executable for symbol lookup; null when it cannot be opened.
void* openExecutable() noexcept;
// Returns the exported symbol, or null when the module does not export it.
GenericFunction findSymbol(void* module, const char* name) noexcept;
// Releases what openExecutable took; the executable itself stays loaded.
void closeExecutable(void* module) noexcept;

// True when the file attribute query takes UTF-16 (chosen once by startup()). POSIX has only
// the one, so its answer is written here, where a lookup needs no call to learn it.
#if defined(_WIN32)
bool wideFileQuery() noexcept;
#else
inline bool wideFileQuery() noexcept { return true; }
#endif
// Returns true when the path exists (any kind, directories included); `path` is
// NUL-terminated UTF-8 and is decoded to UTF-16 for the wide query.
bool pathExistsWide(const char* utf8Path) noexcept;
// The same query for a NUL-terminated UTF-16 path.
bool pathExistsWide(const WideChar* path) noexcept;
// The same query for a NUL-terminated path in host text.
bool pathExistsHost(const char* hostPath) noexcept;

// Host text -> UTF-16 for a NUL-terminated input, terminator included in the count.
// With out == nullptr returns the length needed; returns 0 on failure (see lastError).
int hostToWide(const char* host, WideChar* out, int outLength) noexcept;
// UTF-16 -> host text for a NUL-terminated input, terminator included; same contract.
// Characters the code page cannot hold become its default character.
int wideToHost(const WideChar* wide, char* out, int outLength) noexcept;

// Where host text is UTF-8 (POSIX), converting it only checks it: no call is needed.
#if defined(_WIN32)
inline constexpr bool kHostTextIsUtf8 = false;
#else
inline constexpr bool kHostTextIsUtf8 = true;
#endif
// The error a conversion reports for host text that is not well formed, where kHostTextIsUtf8.
std::uint32_t illFormedTextError() noexcept;
// The error a conversion call reports when the output buffer given is too small.
bool isBufferTooSmall(std::uint32_t error) noexcept;
// The UTF-16 unit hostToWide gives for bytes that are no character of the code page, or 0
// when not known. Text that converts to no such unit converts back to the same bytes. Asked
// for every converted name, so it is read where it is kept, without a call.
#if defined(_WIN32)
namespace detail {
extern WideChar unmappedChar;  // found by startup()
}
inline WideChar unmappedHostChar() noexcept { return detail::unmappedChar; }
#else
inline WideChar unmappedHostChar() noexcept { return 0; }
#endif

// The calling thread's last error code, read straight after a failed call.
std::uint32_t lastError() noexcept;
// The system's text for an error code, without its line end, in host text; empty if none.
std::string errorText(std::uint32_t code);

// Runs work(context) and returns null when it returns. Where the platform captures
// processor faults (kCapturesFaults), a fault inside `work` that no handler inside it takes
// ends `work` at once and its text comes back instead ("Access Violation", ...). Every frame
// between here and the fault is abandoned without its destructors, so `work` keeps nothing
// that needs releasing in them while it calls code that may fault; and should an exception
// or a longjmp pass through on its way out, release(context) runs first where the platform
// can tell. `work` never lets a C++ exception out.
const char* runCapturingFaults(void (*work)(void* context), void (*release)(void* context),
                               void* context);

// True where runCapturingFaults captures faults; elsewhere a fault ends the process.
#if defined(_WIN32)
inline constexpr bool kCapturesFaults = true;
#else
inline constexpr bool kCapturesFaults = false;
#endif

}  // namespace platform
