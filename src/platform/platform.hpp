// The operating-system operations the module uses. Each is implemented once per platform
// (platform_win32.cpp, platform_posix.cpp); no other code talks to the OS.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

#if defined(_WIN32)
using WideChar = wchar_t;
// Host text is the ANSI code page, converted through UTF-16.
inline constexpr bool kHostTextIsUtf8 = false;
#else
using WideChar = char16_t;
// Host text is UTF-8: converting it only checks it, and the operations on UTF-16 are not made.
inline constexpr bool kHostTextIsUtf8 = true;
#endif

// Every run-time symbol is handed out as this type and cast once by its user.
using GenericFunction = void (*)();

// The library entry's work at load, before any call (the file query's form, what the code
// page and the fault capture need of the system), and at unload (never at process exit).
void startup() noexcept;
void shutdown() noexcept;

// Runs `bind` the first time it is called in the process; a caller that comes while it runs
// is blocked until it is done.
void callOnce(void (*bind)()) noexcept;

// Opens the running executable for symbol lookup; null when it cannot be opened.
void* openExecutable() noexcept;
// The exported symbol, or null when the module does not export it.
GenericFunction findSymbol(void* module, const char* name) noexcept;
// Releases what openExecutable took; the executable itself stays loaded.
void closeExecutable(void* module) noexcept;

// True when the path exists, folders included, and is not a device. `host` is the
// NUL-terminated path in host text, `wide` the same as NUL-terminated UTF-16; null where host
// text is UTF-8, and for a plain ASCII path of at most 256 bytes. A relative path is taken
// from the current folder.
bool pathExists(const char* host, const WideChar* wide) noexcept;

// True when a component of the NUL-terminated path is a name Windows keeps for a device.
bool namesDevice(const WideChar* path) noexcept;

// Host text through UTF-16, where host text is not UTF-8 (Windows):
// host text of `size` bytes (no lone lead byte at its end) -> UTF-16 at `out`, which has room
// for `size` units; returns the units written, 0 when it fails (lastError() says why).
std::size_t hostToWide(const char* host, std::size_t size, WideChar* out) noexcept;
// UTF-16 -> host text at `out`; returns the bytes written, 0 when they need more than `room`
// or the call fails. Characters the code page lacks become its default character.
std::size_t wideToHost(const WideChar* wide, std::size_t size, char* out,
                       std::size_t room) noexcept;
// True when `byte` starts a character of two bytes in the code page.
bool isLeadByte(char byte) noexcept;
// The unit that bytes which are no character of the code page become; 0 when not known.
WideChar unmappedChar() noexcept;
// The calling thread's last error code, read straight after a failed call.
std::uint32_t lastError() noexcept;
// Where host text is UTF-8 (POSIX): the error that text which is not UTF-8 gives.
std::uint32_t illFormedTextError() noexcept;
// The system's text for an error code, in host text without its line end, written at `out`
// with its NUL within `room` bytes (empty when there is none, or it does not fit); returns
// its size.
std::size_t errorText(std::uint32_t code, char* out, std::size_t room) noexcept;

// Runs work(context) and returns null when it returns. Where the platform captures processor
// faults, a fault inside `work` that no handler inside it takes ends `work` at once, and its
// text comes back ("Access Violation", ...). Every frame between here and the fault is then
// abandoned, so `work` keeps what needs releasing in `context`; should a longjmp or an
// exception pass through on its way out, release(context) runs first where the platform can
// tell.
#if defined(_WIN32)
const char* runCapturingFaults(void (*work)(void* context), void (*release)(void* context),
                               void* context) noexcept;
#else
// POSIX captures no faults: a fault ends the process as it would without the module.
inline const char* runCapturingFaults(void (*work)(void*), void (*)(void*),
                                      void* context) noexcept {
  work(context);
  return nullptr;
}
#endif

}  // namespace platform
