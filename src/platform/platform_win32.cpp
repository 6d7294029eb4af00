// Windows implementation of the platform operations. Host text here is the ANSI code page.
#if defined(_WIN32)

#include <windows.h>

#include <cstring>

#include "platform/platform.hpp"

extern "C" EXCEPTION_DISPOSITION __cdecl zovurFrameHandler(EXCEPTION_RECORD* record,
                                                          void* establisher, CONTEXT* context,
                                                          void* dispatcher);

namespace platform {

namespace {

// What start-up learns of the system: written once at load, before any call, then only read.
bool wideQuery = true;        // the file query takes UTF-16 (NT-family systems)
WideChar defaultChar = 0;     // what the code page makes of bytes that are no character
bool hasSse = false;          // the system saves the SSE state (MXCSR) for its threads
using SetGuarantee = BOOL(WINAPI*)(PULONG);
SetGuarantee setStackGuarantee = nullptr;  // null before Vista
CRITICAL_SECTION onceLock;
bool onceDone = false;

}  // namespace

void startup() noexcept {
  wideQuery = GetVersion() < 0x80000000u;
  InitializeCriticalSection(&onceLock);
  // Looked up, not imported: older systems lack them and must still load the module.
  const HMODULE kernel = GetModuleHandleA("kernel32.dll");
  const auto lookUp = [&](const char* name) {
    return kernel == nullptr ? nullptr : reinterpret_cast<void (*)()>(GetProcAddress(kernel, name));
  };
  setStackGuarantee = reinterpret_cast<SetGuarantee>(lookUp("SetThreadStackGuarantee"));
  // Only a system that saves the SSE state for its threads says it is there (not 95, NT 4.0).
  using FeaturePresent = BOOL(WINAPI*)(DWORD);
  const auto present = reinterpret_cast<FeaturePresent>(lookUp("IsProcessorFeaturePresent"));
  hasSse = present != nullptr && present(PF_XMMI_INSTRUCTIONS_AVAILABLE) != 0;
  // Without GetCPInfoExW (NT 4.0) no default character is known.
  using GetInfo = BOOL(WINAPI*)(UINT, DWORD, LPCPINFOEXW);
  const auto getInfo = reinterpret_cast<GetInfo>(lookUp("GetCPInfoExW"));
  CPINFOEXW info;
  if (getInfo != nullptr && getInfo(CP_ACP, 0, &info)) defaultChar = info.UnicodeDefaultChar;
}

void shutdown() noexcept { DeleteCriticalSection(&onceLock); }

void callOnce(void (*bind)()) noexcept {
  EnterCriticalSection(&onceLock);
  if (!onceDone) bind();
  onceDone = true;
  LeaveCriticalSection(&onceLock);
}

void* openExecutable() noexcept {
  // The executable's own handle, whatever the length of its path; the running program stays
  // loaded for the life of the process, so no count is taken.
  return GetModuleHandleA(nullptr);
}

GenericFunction findSymbol(void* module, const char* name) noexcept {
  if (module == nullptr) return nullptr;
  return reinterpret_cast<GenericFunction>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void closeExecutable(void*) noexcept {}

// ---- files ----

namespace {

// A digit of a numbered device: 0 to 9, and the superscripts one to three.
bool isDeviceDigit(WideChar c) noexcept {
  return (c >= L'0' && c <= L'9') || c == 0x00B9 || c == 0x00B2 || c == 0x00B3;
}

// True when [begin, end) is a reserved device name (CON, PRN, AUX, NUL, COM0-9, LPT0-9, with a
// superscript digit too, CONIN$, CONOUT$, CLOCK$), with or without an extension or trailing
// dots and spaces.
bool isDeviceName(const WideChar* begin, const WideChar* end) noexcept {
  const WideChar* stem = begin;
  while (stem != end && *stem != L'.') ++stem;
  while (stem != begin && stem[-1] == L' ') --stem;
  const auto length = stem - begin;
  if (length < 3 || length > 7) return false;
  char upper[8] = {};
  for (std::ptrdiff_t i = 0; i < length; ++i) {
    const WideChar c = begin[i];
    upper[i] = c >= L'a' && c <= L'z' ? static_cast<char>(c - (L'a' - L'A'))
               : c < 0x80             ? static_cast<char>(c)
                                      : '#';
  }
  if (length == 4 && isDeviceDigit(begin[3])) {
    return std::memcmp(upper, "COM", 3) == 0 || std::memcmp(upper, "LPT", 3) == 0;
  }
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
  for (const char* device : kDevices) {
    if (std::strcmp(upper, device) == 0) return true;
  }
  return false;
}

}  // namespace

bool namesDevice(const WideChar* path) noexcept {
  const WideChar* component = path;
  for (const WideChar* at = path;; ++at) {
    const WideChar c = *at;
    if (c != 0 && c != L'/' && c != L'\\' && c != L':') continue;
    if (isDeviceName(component, at)) return true;
    if (c == 0) return false;
    component = at + 1;
  }
}

bool pathExists(const char* host, const WideChar* wide) noexcept {
  WideChar widened[257];
  if (wide == nullptr) {
    std::size_t i = 0;
    for (; host[i] != '\0'; ++i) widened[i] = static_cast<WideChar>(host[i]);
    widened[i] = 0;
    wide = widened;
  }
  if ((wideQuery ? GetFileAttributesW(wide) : GetFileAttributesA(host)) ==
      INVALID_FILE_ATTRIBUTES) {
    return false;
  }
  if (!namesDevice(wide)) return true;
  // A device answers the attribute query too: opened for no access, it is told apart from a
  // file without being read or written. Systems before NT know no FILE_SHARE_DELETE.
  const HANDLE handle =
      wideQuery ? CreateFileW(wide, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)
                : CreateFileA(host, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool disk = GetFileType(handle) == FILE_TYPE_DISK;
  CloseHandle(handle);
  return disk;
}

// ---- text ----

std::size_t hostToWide(const char* host, std::size_t size, WideChar* out) noexcept {
  const int n = MultiByteToWideChar(CP_ACP, 0, host, static_cast<int>(size), out,
                                    static_cast<int>(size));
  return static_cast<std::size_t>(n);
}

std::size_t wideToHost(const WideChar* wide, std::size_t size, char* out,
                       std::size_t room) noexcept {
  const int n = WideCharToMultiByte(CP_ACP, 0, wide, static_cast<int>(size), out,
                                    static_cast<int>(room), nullptr, nullptr);
  return static_cast<std::size_t>(n);
}

bool isLeadByte(char byte) noexcept { return IsDBCSLeadByte(static_cast<BYTE>(byte)) != 0; }

WideChar unmappedChar() noexcept { return defaultChar; }

std::uint32_t lastError() noexcept { return GetLastError(); }

std::size_t errorText(std::uint32_t code, char* out, std::size_t room) noexcept {
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), out,
                                static_cast<DWORD>(room), nullptr);
  // The system ends its messages with a line end.
  if (length >= 2) length -= 2;
  if (room != 0) out[length] = '\0';
  return length;
}

// ---- processor faults ----
//
// GCC has no __try, so the frame links an exception registration record on the thread's
// handler chain (fs:[0]) itself, as __try does, for as long as the work runs. Handlers linked
// later (the host's own, inside an entry point) see a fault first; the frame's handler takes
// only the faults below that reach it, on the first pass, unwinds the frames inside it with
// RtlUnwind (so their cleanup runs once and fs:[0] points at the frame's record again) and
// resumes at the frame's recovery point.

namespace {

const char* faultText(DWORD code) noexcept {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
      return "Access Violation";
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
      return "Integer Divide by Zero";
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
      return "Float Divide by Zero";
    case EXCEPTION_STACK_OVERFLOW:
      return "Stack Overflow";
    case EXCEPTION_DATATYPE_MISALIGNMENT:
      return "Win32 Exception";
    default:
      // The system's own failures: error severity with the customer bit clear. Informational
      // and warning codes (debug output, breakpoints, guard pages) and every customer code
      // (C++ exceptions, other runtimes', a host's own notifications) are for the handlers
      // further out.
      return (code & 0xE0000000u) == 0xC0000000u ? "Win32 Exception" : nullptr;
  }
}

// The registration record as the system reads it (next, handler), then the frame's own part.
struct FrameRecord {
  FrameRecord* next;
  void* handler;
  // GCC's own setjmp buffer: the handler has unwound the frames inside already, so the jump
  // back needs no more than the stack and frame pointers, without a call into the C runtime.
  void* resume[5];
  const char* volatile text;
  void (*release)(void*);
  void* context;
  DWORD code;
  // The host's floating-point settings as the work began.
  unsigned short fpuControl;
  std::uint32_t sseControl;
};

FrameRecord* chainHead() noexcept {
  FrameRecord* head;
  __asm__ volatile("movl %%fs:0, %0" : "=r"(head));
  return head;
}

void setChainHead(FrameRecord* head) noexcept {
  __asm__ volatile("movl %0, %%fs:0" : : "r"(head) : "memory");
}

// The stack a stack overflow leaves for reporting it: the system's default (one page) is less
// than dispatching the exception takes when the faulting frame reached deep into it.
constexpr ULONG kStackGuarantee = 16 * 1024;

// Asked on every capture, as each thread and each fiber has a guarantee of its own; read from
// the thread's block (GuaranteedStackBytes, at 0xF78 of the 32-bit block on every system that
// has SetThreadStackGuarantee), so that a capture that finds it set makes no call.
void guaranteeStack() noexcept {
  if (setStackGuarantee == nullptr) return;
  ULONG bytes;
  __asm__("movl %%fs:0xF78, %0" : "=r"(bytes));
  if (bytes >= kStackGuarantee) return;
  ULONG wanted = kStackGuarantee;
  setStackGuarantee(&wanted);
}

// A stack overflow uses up the stack's guard page; without a new one, the next overflow would
// find no room to report itself and end the process. Called on a shallow stack.
void restoreStackGuard() noexcept {
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  const std::uintptr_t pageSize = system.dwPageSize;
  volatile char here = 0;
  MEMORY_BASIC_INFORMATION region;
  if (VirtualQuery(const_cast<char*>(&here), &region, sizeof region) == 0) return;
  const auto base = reinterpret_cast<std::uintptr_t>(region.AllocationBase);
  const std::uintptr_t page = reinterpret_cast<std::uintptr_t>(&here) & ~(pageSize - 1);
  // The lowest pages stay as the system keeps them: its no-access end and guaranteed page.
  if (page < base + 4 * pageSize) return;
  DWORD old;
  if (!VirtualProtect(reinterpret_cast<void*>(page - pageSize), pageSize,
                      PAGE_READWRITE | PAGE_GUARD, &old)) {
    return;
  }
  // The recorded limit must sit above the new guard page, or an exception dispatched near it
  // would write into the guard page as if it were plain stack. The block is read from fs:
  // GCC 12 misreads the header's NtCurrentTeb as an out-of-bounds access.
  NT_TIB* block;
  __asm__("movl %%fs:0x18, %0" : "=r"(block));
  block->StackLimit = reinterpret_cast<void*>(page);
}

}  // namespace

const char* runCapturingFaults(void (*work)(void*), void (*release)(void*),
                               void* context) noexcept {
  guaranteeStack();
  FrameRecord frame;
  __asm__ volatile("fnstcw %0" : "=m"(frame.fpuControl));
  if (hasSse) __asm__ volatile("stmxcsr %0" : "=m"(frame.sseControl));
  frame.handler = reinterpret_cast<void*>(&zovurFrameHandler);
  frame.text = nullptr;
  frame.release = release;
  frame.context = context;
  frame.next = chainHead();
  setChainHead(&frame);
  // Taken after linking, so that the longjmp back here finds the chain as it left it.
  if (__builtin_setjmp(frame.resume) == 0) work(context);
  setChainHead(frame.next);
  const char* const text = frame.text;
  if (text == nullptr) return nullptr;
  // The floating-point units as the host had them: an empty x87 stack, no pending exception,
  // and the host's control words, not those of the code that faulted.
  __asm__ volatile("fninit\n\tfldcw %0" : : "m"(frame.fpuControl));
  if (hasSse) __asm__ volatile("ldmxcsr %0" : : "m"(frame.sseControl));
  if (frame.code == EXCEPTION_STACK_OVERFLOW) restoreStackGuard();
  return text;
}

}  // namespace platform

// The frame's exception handler, called by the system's dispatcher for the record that
// runCapturingFaults links.
extern "C" EXCEPTION_DISPOSITION __cdecl zovurFrameHandler(EXCEPTION_RECORD* record,
                                                          void* establisher, CONTEXT*, void*) {
  auto* const frame = static_cast<platform::FrameRecord*>(establisher);
  if ((record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) != 0) {
    // Something passes through on its way out (a Lua error, a longjmp): the work is over.
    if (frame->release != nullptr) frame->release(frame->context);
    return ExceptionContinueSearch;
  }
  const char* const text = platform::faultText(record->ExceptionCode);
  if (text == nullptr) return ExceptionContinueSearch;
  frame->text = text;
  frame->code = record->ExceptionCode;
  frame->release = nullptr;  // the recovery point releases instead
  RtlUnwind(establisher, nullptr, record, nullptr);
  __builtin_longjmp(frame->resume, 1);
}

#endif
