// Windows implementation of the platform operations. Host text here is the ANSI code page.
#if defined(_WIN32)

#include <windows.h>

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/platform.hpp"
#include "qvtr/utf.hpp"

extern "C" EXCEPTION_DISPOSITION __cdecl zovurFrameHandler(EXCEPTION_RECORD* record,
                                                          void* establisher, CONTEXT* context,
                                                          void* dispatcher);

namespace platform {

// What the ANSI code page turns bytes that are no character into (U+30FB in 932); 0: unknown.
WideChar detail::unmappedChar = 0;

namespace {

bool wideQuery = true;

// Looked up, not imported: Windows NT 4.0 lacks GetCPInfoExW and must still load the module;
// there every converted text is taken as one that may not convert back.
void findUnmappedChar() noexcept {
  using GetInfo = BOOL(WINAPI*)(UINT, DWORD, LPCPINFOEXW);
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  const auto get = kernel == nullptr ? nullptr
                                     : reinterpret_cast<GetInfo>(reinterpret_cast<void (*)()>(
                                           GetProcAddress(kernel, "GetCPInfoExW")));
  CPINFOEXW info;
  if (get != nullptr && get(CP_ACP, 0, &info)) detail::unmappedChar = info.UnicodeDefaultChar;
}

// ---- processor faults ----
//
// GCC has no __try, so the frame links an exception registration record on the thread's
// handler chain (fs:[0]) itself, as __try does, for as long as the work runs. Handlers linked
// later (the host's own, inside an entry point) see a fault first; the frame's handler takes
// only the faults below that reach it, on the first pass, unwinds the frames inside it with
// RtlUnwind (so their cleanup runs once and fs:[0] points at the frame's record again) and
// resumes at the frame's recovery point. C++ exceptions, debug output and other traffic pass.

constexpr DWORD kGccCppException = 0x20474343;   // "GCC", raised by SEH-based C++ runtimes
constexpr DWORD kMsvcCppException = 0xE06D7363;  // ".msc", raised by MSVC's throw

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
    case kGccCppException:
    case kMsvcCppException:
      return nullptr;
    case EXCEPTION_DATATYPE_MISALIGNMENT:
      return "Win32 Exception";
    default:
      // Error severity (both top bits) marks faults and genuine failures; informational and
      // warning codes (debug output, breakpoints, guard pages) are left alone.
      return (code & 0xC0000000u) == 0xC0000000u ? "Win32 Exception" : nullptr;
  }
}

// The registration record as the system reads it (next, handler), then the frame's own part.
struct FrameRecord {
  FrameRecord* next;
  void* handler;
  std::jmp_buf resume;
  const char* volatile text;
  void (*release)(void*);
  void* context;
  DWORD code;
};

FrameRecord* chainHead() noexcept {
  FrameRecord* head;
  __asm__ volatile("movl %%fs:0, %0" : "=r"(head));
  return head;
}

void setChainHead(FrameRecord* head) noexcept {
  __asm__ volatile("movl %0, %%fs:0" : : "r"(head) : "memory");
}

// The stack a stack overflow leaves for reporting it: the system's default (one page here)
// is less than dispatching the exception takes when the faulting frame reached deep into it.
constexpr ULONG kStackGuarantee = 16 * 1024;
DWORD guaranteedThread = 0;

void guaranteeStack() noexcept {
  const DWORD thread = GetCurrentThreadId();
  if (thread == guaranteedThread) return;
  guaranteedThread = thread;
  // Looked up, not imported: systems before Vista lack it and must still load the module.
  using SetGuarantee = BOOL(WINAPI*)(PULONG);
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  const auto set = kernel == nullptr ? nullptr
                                     : reinterpret_cast<SetGuarantee>(reinterpret_cast<void (*)()>(
                                           GetProcAddress(kernel, "SetThreadStackGuarantee")));
  if (set == nullptr) return;
  ULONG current = 0;
  if (!set(&current) || current >= kStackGuarantee) return;
  ULONG wanted = kStackGuarantee;
  set(&wanted);
}

// The thread's block read straight from fs: GCC 12 misreads the header's NtCurrentTeb as
// an out-of-bounds access.
NT_TIB* currentThreadBlock() noexcept {
  NT_TIB* block;
  __asm__("movl %%fs:0x18, %0" : "=r"(block));
  return block;
}

// A stack overflow uses up the stack's guard page; without a new one, the next overflow
// would find no room to report itself and end the process. Called on a shallow stack.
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
  // would write into the guard page as if it were plain stack.
  currentThreadBlock()->StackLimit = reinterpret_cast<void*>(page);
}

// The x87 unit as the host's code expects it after a call: an empty register stack and no
// pending exception (a fault may have left both), with the host's own control word.
void resetFloatingPoint() noexcept {
  unsigned short control;
  __asm__ volatile("fnstcw %0\n\tfninit\n\tfldcw %0" : "+m"(control));
}

void recoverFromFault(DWORD code) noexcept {
  resetFloatingPoint();
  if (code == EXCEPTION_STACK_OVERFLOW) restoreStackGuard();
}

}  // namespace

void startup() noexcept {
  wideQuery = GetVersion() < 0x80000000u;
  findUnmappedChar();
}

void* openExecutable() noexcept {
  // The executable's own handle, without going through its path: a path longer than any
  // fixed buffer would otherwise be cut and name another file or none. The running program
  // stays loaded for the life of the process, so no count is taken (and every Windows has
  // the ANSI call, where the counted one came only with XP).
  return GetModuleHandleA(nullptr);
}

GenericFunction findSymbol(void* module, const char* name) noexcept {
  if (module == nullptr) return nullptr;
  return reinterpret_cast<GenericFunction>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void closeExecutable(void*) noexcept {}

bool wideFileQuery() noexcept { return wideQuery; }

namespace {

// True when [begin, end) is a reserved device name (CON, PRN, AUX, NUL, COM0-9, LPT0-9), with
// or without an extension or trailing dots and spaces.
template <class Char>
bool isDeviceName(const Char* begin, const Char* end) noexcept {
  // Every device name starts with one of these letters, which rules out most components at once.
  if (begin == end) return false;
  switch (static_cast<std::uint32_t>(begin[0]) | 0x20u) {
    case 'a': case 'c': case 'l': case 'n': case 'p':
      break;
    default:
      return false;
  }
  const Char* stem = begin;
  while (stem != end && *stem != Char('.')) ++stem;
  while (stem != begin && stem[-1] == Char(' ')) --stem;
  const auto length = stem - begin;
  if (length != 3 && length != 4) return false;
  char upper[5] = {};
  for (std::ptrdiff_t i = 0; i < length; ++i) {
    const auto c = static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<Char>>(begin[i]));
    if (c >= 0x80) return false;
    upper[i] = static_cast<char>(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c);
  }
  const std::string_view name(upper, static_cast<std::size_t>(length));
  if (length == 3) return name == "CON" || name == "PRN" || name == "AUX" || name == "NUL";
  return (name.substr(0, 3) == "COM" || name.substr(0, 3) == "LPT") && name[3] >= '0' &&
         name[3] <= '9';
}

// True when a component of the NUL-terminated path is a device name. Host text is cut at
// every backslash byte, so a double-byte character's trail byte can only add a name to check.
template <class Char>
bool namesDevice(const Char* path) noexcept {
  const Char* component = path;
  for (const Char* at = path;; ++at) {
    const Char c = *at;
    if (c != 0 && c != Char('/') && c != Char('\\') && c != Char(':')) continue;
    if (isDeviceName(component, at)) return true;
    if (c == 0) return false;
    component = at + 1;
  }
}

// True when the handle is open on a file or folder on disk rather than a device; closes it.
bool isDiskFile(HANDLE handle) noexcept {
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool disk = GetFileType(handle) == FILE_TYPE_DISK;
  CloseHandle(handle);
  return disk;
}

// Opened for no access: a device is told apart from a file without being read or written.
// Systems before NT know no FILE_SHARE_DELETE.
constexpr DWORD kQueryOnly = 0;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kShareAllBeforeNt = FILE_SHARE_READ | FILE_SHARE_WRITE;

}  // namespace

bool pathExistsWide(const char* utf8Path) noexcept {
  // UTF-16 never needs more units than UTF-8 has bytes, so ordinary paths fit on the stack.
  constexpr std::size_t kStackUnits = 512;
  wchar_t stackPath[kStackUnits];
  const std::string_view text(utf8Path);
  std::unique_ptr<wchar_t[]> heapPath;
  wchar_t* path = stackPath;
  if (text.size() + 1 > kStackUnits) {
    heapPath.reset(new (std::nothrow) wchar_t[text.size() + 1]);
    if (heapPath == nullptr) return false;
    path = heapPath.get();
  }
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp;
    if (!qvtr::utf::decodeOne(text, i, cp)) cp = qvtr::utf::kReplacement;
    n += qvtr::utf::putUtf16(cp, path + n);
  }
  path[n] = L'\0';
  return pathExistsWide(path);
}

bool pathExistsWide(const WideChar* path) noexcept {
  if (GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES) return false;
  // A device answers the attribute query too; only those rare names pay for an open.
  return !namesDevice(path) ||
         isDiskFile(CreateFileW(path, kQueryOnly, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

bool pathExistsHost(const char* hostPath) noexcept {
  if (GetFileAttributesA(hostPath) == INVALID_FILE_ATTRIBUTES) return false;
  return !namesDevice(hostPath) ||
         isDiskFile(CreateFileA(hostPath, kQueryOnly, kShareAllBeforeNt, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

int hostToWide(const char* host, WideChar* out, int outLength) noexcept {
  return MultiByteToWideChar(CP_ACP, 0, host, -1, out, out == nullptr ? 0 : outLength);
}

int wideToHost(const WideChar* wide, char* out, int outLength) noexcept {
  return WideCharToMultiByte(CP_ACP, 0, wide, -1, out, out == nullptr ? 0 : outLength, nullptr,
                             nullptr);
}

std::uint32_t illFormedTextError() noexcept { return ERROR_NO_UNICODE_TRANSLATION; }

bool isBufferTooSmall(std::uint32_t error) noexcept { return error == ERROR_INSUFFICIENT_BUFFER; }

std::uint32_t lastError() noexcept { return GetLastError(); }

std::string errorText(std::uint32_t code) {
  char* buffer = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPSTR>(&buffer), 0,
      nullptr);
  if (length == 0) return {};
  const std::unique_ptr<char, decltype(&LocalFree)> owned(buffer, &LocalFree);
  // The system ends its messages with a line end.
  return std::string(buffer, length >= 2 ? length - 2 : length);
}

const char* runCapturingFaults(void (*work)(void*), void (*release)(void*), void* context) {
  guaranteeStack();
  FrameRecord frame;
  frame.handler = reinterpret_cast<void*>(&zovurFrameHandler);
  frame.text = nullptr;
  frame.release = release;
  frame.context = context;
  frame.next = chainHead();
  setChainHead(&frame);
  // Taken after linking, so that the longjmp back here finds the chain as it left it.
  if (setjmp(frame.resume) == 0) work(context);
  setChainHead(frame.next);
  const char* const text = frame.text;
  if (text != nullptr) recoverFromFault(frame.code);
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
  std::longjmp(frame->resume, 1);
}

#endif
