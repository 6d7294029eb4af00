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
      // The system's own failures: error severity (both top bits) with the customer bit
      // clear. Informational and warning codes (debug output, breakpoints, guard pages) and
      // every customer code (other runtimes' exceptions, a host's own notifications) are
      // for the handlers further out.
      return (code & 0xE0000000u) == 0xC0000000u ? "Win32 Exception" : nullptr;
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

// What start-up learnt of the system; written once, before any call, and only read after.
using SetGuarantee = BOOL(WINAPI*)(PULONG);
SetGuarantee setStackGuarantee = nullptr;  // null before Vista
bool hasSse = false;                       // the system saves the SSE state (MXCSR) for threads

// The stack a stack overflow leaves for reporting it: the system's default (one page here)
// is less than dispatching the exception takes when the faulting frame reached deep into it.
constexpr ULONG kStackGuarantee = 16 * 1024;

// The calling thread's (or fiber's) guarantee as the system keeps it, in the thread's block
// (GuaranteedStackBytes, at 0xF78 of the 32-bit block on every system that has
// SetThreadStackGuarantee): read there, it costs no call on a capture that finds it set.
ULONG currentStackGuarantee() noexcept {
  ULONG bytes;
  __asm__("movl %%fs:0xF78, %0" : "=r"(bytes));
  return bytes;
}

// Asked on every capture: each thread, and each fiber, has a guarantee of its own, and a
// cache by thread would miss a second fiber or a new thread that got a dead one's id.
void guaranteeStack() noexcept {
  if (setStackGuarantee == nullptr || currentStackGuarantee() >= kStackGuarantee) return;
  ULONG wanted = kStackGuarantee;
  setStackGuarantee(&wanted);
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

void saveFloatingPoint(FrameRecord& frame) noexcept {
  __asm__ volatile("fnstcw %0" : "=m"(frame.fpuControl));
  if (hasSse) __asm__ volatile("stmxcsr %0" : "=m"(frame.sseControl));
}

// The floating-point units as the host had them when the work began: an empty x87 register
// stack, no pending exception (a fault may have left both), and the host's control words,
// not those of the code that faulted (which may have unmasked the very fault it raised).
void restoreFloatingPoint(const FrameRecord& frame) noexcept {
  __asm__ volatile("fninit\n\tfldcw %0" : : "m"(frame.fpuControl));
  if (hasSse) __asm__ volatile("ldmxcsr %0" : : "m"(frame.sseControl));
}

void recoverFromFault(const FrameRecord& frame) noexcept {
  restoreFloatingPoint(frame);
  if (frame.code == EXCEPTION_STACK_OVERFLOW) restoreStackGuard();
}

// ---- the module's own unwind tables ----

extern "C" {
// The libgcc linked into the module.
void __register_frame_info(const void* begin, void* object);
void* __deregister_frame_info(const void* begin);
const void* _Unwind_Find_FDE(void* pc, void* bases);
}

using FindFde = const void* (*)(void* pc, void* bases);
const void* registeredTables = nullptr;
alignas(void*) unsigned char tablesObject[16 * sizeof(void*)];  // libgcc's bookkeeping

// The start of the image section of `module` that holds `address`, or null.
const void* sectionHolding(HMODULE module, const void* address) noexcept {
  const auto base = reinterpret_cast<const unsigned char*>(module);
  const auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(
      base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
  const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
  const auto at = static_cast<std::uintptr_t>(static_cast<const unsigned char*>(address) - base);
  for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
    if (at >= section->VirtualAddress && at < section->VirtualAddress + section->Misc.VirtualSize) {
      return base + section->VirtualAddress;
    }
  }
  return nullptr;
}

// The module throws and catches its own C++ exceptions with the libgcc linked into it, which
// finds the module's unwind tables only when they are registered with it. The start-up code
// registers them with libgcc_s_dw2-1.dll instead whenever another module loaded that DLL
// first, and every throw would then end in std::terminate; so then they are registered here
// with the module's own libgcc too, found through the DLL that holds them.
void registerUnwindTables(HMODULE module) noexcept {
  void* bases[4];
  void* const inside = reinterpret_cast<unsigned char*>(&errorText) + 1;  // a function that throws
  if (module == nullptr || _Unwind_Find_FDE(inside, bases) != nullptr) return;
  const HMODULE shared = GetModuleHandleA("libgcc_s_dw2-1.dll");
  if (shared == nullptr) return;
  const auto find = reinterpret_cast<FindFde>(
      reinterpret_cast<void (*)()>(GetProcAddress(shared, "_Unwind_Find_FDE")));
  const void* const fde = find != nullptr ? find(inside, bases) : nullptr;
  const void* const begin = fde != nullptr ? sectionHolding(module, fde) : nullptr;
  if (begin == nullptr) return;
  __register_frame_info(begin, tablesObject);
  registeredTables = begin;
}

}  // namespace

void startup(void* instance) noexcept {
  wideQuery = GetVersion() < 0x80000000u;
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
  // Without GetCPInfoExW (NT 4.0) every converted text is taken as one that may not convert
  // back.
  using GetInfo = BOOL(WINAPI*)(UINT, DWORD, LPCPINFOEXW);
  const auto getInfo = reinterpret_cast<GetInfo>(lookUp("GetCPInfoExW"));
  CPINFOEXW info;
  if (getInfo != nullptr && getInfo(CP_ACP, 0, &info)) {
    detail::unmappedChar = info.UnicodeDefaultChar;
  }
  registerUnwindTables(static_cast<HMODULE>(instance));
}

void shutdown() noexcept {
  if (registeredTables != nullptr) __deregister_frame_info(registeredTables);
  registeredTables = nullptr;
}

void yieldThread() noexcept { Sleep(0); }

namespace {
DWORD slotIndex = TLS_OUT_OF_INDEXES;
void (*slotEnded)(void*) = nullptr;
}  // namespace

bool createThreadSlot(void (*ended)(void*)) noexcept {
  if (slotIndex == TLS_OUT_OF_INDEXES) slotIndex = TlsAlloc();
  slotEnded = ended;
  return slotIndex != TLS_OUT_OF_INDEXES;
}

void deleteThreadSlot() noexcept {
  if (slotIndex != TLS_OUT_OF_INDEXES) TlsFree(slotIndex);
  slotIndex = TLS_OUT_OF_INDEXES;
  slotEnded = nullptr;
}

void* threadSlot() noexcept {
  if (slotIndex == TLS_OUT_OF_INDEXES) return nullptr;
  // TlsGetValue clears the last error, which a failure may be about to report.
  const DWORD error = GetLastError();
  void* const value = TlsGetValue(slotIndex);
  SetLastError(error);
  return value;
}

void setThreadSlot(void* value) noexcept {
  if (slotIndex != TLS_OUT_OF_INDEXES) TlsSetValue(slotIndex, value);
}

void threadEnding() noexcept {
  void* const value = threadSlot();
  if (value == nullptr || slotEnded == nullptr) return;
  setThreadSlot(nullptr);
  slotEnded(value);
}

const void* currentStack() noexcept { return currentThreadBlock()->StackBase; }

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

// True when [begin, end) is a reserved device name (CON, PRN, AUX, NUL, COM0-9, LPT0-9,
// CONIN$, CONOUT$, CLOCK$), with or without an extension or trailing dots and spaces.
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
  if (length < 3 || length > 7) return false;
  char upper[7] = {};
  for (std::ptrdiff_t i = 0; i < length; ++i) {
    const auto c = static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<Char>>(begin[i]));
    if (c >= 0x80) return false;
    upper[i] = static_cast<char>(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c);
  }
  const std::string_view name(upper, static_cast<std::size_t>(length));
  if (length == 3) return name == "CON" || name == "PRN" || name == "AUX" || name == "NUL";
  if (length == 4) {
    return (name.substr(0, 3) == "COM" || name.substr(0, 3) == "LPT") && name[3] >= '0' &&
           name[3] <= '9';
  }
  // The console's two ends and the old clock device.
  return name == "CONIN$" || name == "CONOUT$" || name == "CLOCK$";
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
  *qvtr::utf::toUtf16(text, path) = L'\0';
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
  saveFloatingPoint(frame);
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
  if (text != nullptr) recoverFromFault(frame);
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
