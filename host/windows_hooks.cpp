// Test hooks only Windows has: the faults qvhost.faultNext arms for the next QVAGetFile call,
// handlers of the host's own linked around faults it handles itself, and the module's file
// queries watched through its import slots.

#include "windows_hooks.h"

#include <float.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "import_slots.h"
#include "program_os.h"
#include "qvlua_host.h"
#include "seh_chain.h"
#include "test_hooks.h"

namespace host {
namespace {

HMODULE zovurModule = nullptr;

// ---- faults met inside an archive entry point ----

// The kinds qvhost.faultNext takes; "debug" and "cxx" are traffic that must pass unharmed,
// "handled" and "msvc" exceptions the entry point handles itself, "cleanup" a fault it leaves
// to others while it holds the archive's lock, with a handler that must see the unwind and
// release the lock, "lock" a lookup that takes the lock and answers, "notify" a host's own
// exception that its handler outside the script resumes (qvhost.withOuterHandler), and
// "throw" one that its catch outside the script takes (qvhost.runCatching).
const char* const kFaultKinds[] = {"null",  "intdiv", "fltdiv",  "sseDiv",  "stack",
                                   "illegal", "other", "debug",  "cxx",     "handled",
                                   "cleanup", "msvc",  "notify", "lock",    "throw",
                                   nullptr};
int nextFault = -1;  // index into kFaultKinds, or -1

// A customer code (bit 29 set), as a host or another runtime raises for its own handlers.
constexpr DWORD kHostNotification = 0xE0071234;
// A system failure code that no fault text names.
constexpr DWORD kOtherSystemFailure = 0xC0000420;

// The x87 control word and the SSE control and status register.
unsigned short fpuControl() {
  unsigned short control;
  __asm__ volatile("fnstcw %0" : "=m"(control));
  return control;
}
std::uint32_t sseControl() {
  std::uint32_t control;
  __asm__ volatile("stmxcsr %0" : "=m"(control));
  return control;
}

volatile std::size_t recursionLimit = ~std::size_t{0};

std::size_t recurse(std::size_t depth) {
  // Frames under a page, so each one reaches deep into the guard page it meets.
  volatile char block[3000];
  block[0] = static_cast<char>(depth);
  if (depth >= recursionLimit) return static_cast<std::size_t>(block[0]);
  return recurse(depth + 1) + static_cast<std::size_t>(block[0]);
}

// ---- handlers of the host's own, linked as a compiler's __try or MSVC's try would ----

constexpr int kGoodValue = 0x5AFE;
const int goodValue = kGoodValue;

// Resumes a read through a null pointer in ecx with ecx pointing at goodValue.
EXCEPTION_DISPOSITION NTAPI resumeWithGoodPointer(EXCEPTION_RECORD* exception, PVOID,
                                                  CONTEXT* context, PVOID) {
  if ((exception->ExceptionFlags & EXCEPTION_UNWIND) != 0 ||
      exception->ExceptionCode != EXCEPTION_ACCESS_VIOLATION) {
    return ExceptionContinueSearch;
  }
  context->Ecx = reinterpret_cast<DWORD>(&goodValue);
  return ExceptionContinueExecution;
}

// Meets two faults and handles both: a probe of a bad address through the system's own
// handler, and a null read that its own handler resumes. True when both came out right.
bool handleOwnFaults() {
  if (!IsBadReadPtr(reinterpret_cast<const void*>(std::uintptr_t{16}), sizeof(int))) return false;
  EXCEPTION_REGISTRATION_RECORD record;
  sehLink(&record, resumeWithGoodPointer);
  int value;
  __asm__ __volatile__("movl (%%ecx), %0" : "=r"(value) : "c"(0) : "memory");
  sehUnlink(&record);
  return value == kGoodValue;
}

// The lock of the archive the lookups read, as a host that shares one between script threads
// takes it. A semaphore, so that a lock left taken blocks every thread, its taker's included.
HANDLE archiveLock() {
  static const HANDLE lock = CreateSemaphoreA(nullptr, 1, 1, nullptr);
  return lock;
}

// Takes the archive's lock if it is free; a lookup never waits for it, so that a lock left
// taken shows as a wrong answer and not as a hang.
bool takeArchiveLock() { return WaitForSingleObject(archiveLock(), 0) == WAIT_OBJECT_0; }
void releaseArchiveLock() { ReleaseSemaphore(archiveLock(), 1, nullptr); }

int cleanupRuns = 0;

// The faulting lookup's own cleanup, run by the unwinding of whoever handles its fault.
EXCEPTION_DISPOSITION NTAPI releaseOnUnwind(EXCEPTION_RECORD* exception, PVOID, CONTEXT*,
                                            PVOID) {
  if ((exception->ExceptionFlags & EXCEPTION_UNWIND) != 0) {
    ++cleanupRuns;
    releaseArchiveLock();
  }
  return ExceptionContinueSearch;
}

// Takes the archive's lock and faults with a cleanup handler linked that releases it, and
// nothing to handle the fault itself; false when the lock was taken already.
bool faultWithCleanup() {
  if (!takeArchiveLock()) return false;
  EXCEPTION_REGISTRATION_RECORD record;
  sehLink(&record, releaseOnUnwind);
  volatile std::uintptr_t nowhere = 0;
  *reinterpret_cast<volatile int*>(nowhere) = 1;
  sehUnlink(&record);
  releaseArchiveLock();
  return true;
}

// What the "throw" kind throws as an MSVC-built host does, and only qvhost.runCatching catches.
int hostThrown;

// Throws as MSVC does and catches the throw itself; true when the catch was reached.
bool catchOwnThrow() {
  static int thrown;
  SehCatch frame;
  sehCatchLink(&frame, &thrown);
  if (setjmp(frame.resume) == 0) {
    sehThrow(&thrown);
    sehUnlink(&frame.record);
    return false;
  }
  sehUnlink(&frame.record);
  return true;
}

}  // namespace

bool faultNow() {
  const int kind = nextFault;
  nextFault = -1;
  if (kind < 0) return true;
  const std::string name = kFaultKinds[kind];
  if (name == "null") {
    // Read through volatile so that the compiler cannot see the null and drop the store.
    volatile std::uintptr_t nowhere = 0;
    *reinterpret_cast<volatile int*>(nowhere) = 1;
  } else if (name == "intdiv") {
    volatile int one = 1, zero = 0;
    volatile int result = one / zero;
    (void)result;
  } else if (name == "fltdiv") {
    // Float faults are masked by default: the entry point unmasks the one it raises, as code
    // that wants to see its own float faults does, and leaves it so.
    _controlfp(_MCW_EM & ~static_cast<unsigned>(_EM_ZERODIVIDE), _MCW_EM);
    volatile double zero = 0.0;
    volatile double result = 1.0 / zero;
    (void)result;
  } else if (name == "sseDiv") {
    // The same with the SSE unit: zero-divide (bit 9) unmasked, then 1 / 0 in single precision.
    std::uint32_t control = sseControl() & ~(1u << 9);
    __asm__ volatile("ldmxcsr %0" : : "m"(control));
    volatile float one = 1.0f, zero = 0.0f;
    float result = one;
    // No clobber is named: this build targets no SSE, so the compiler keeps nothing in xmm0.
    __asm__ volatile("movss %1, %%xmm0\n\tdivss %2, %%xmm0\n\tmovss %%xmm0, %0"
                     : "=m"(result) : "m"(one), "m"(zero));
    (void)result;
  } else if (name == "stack") {
    recurse(0);
  } else if (name == "illegal") {
    __builtin_trap();
  } else if (name == "other") {
    RaiseException(kOtherSystemFailure, 0, 0, nullptr);
  } else if (name == "notify") {
    RaiseException(kHostNotification, 0, 0, nullptr);
  } else if (name == "debug") {
    OutputDebugStringA("qvhost: debug output inside an entry point\n");
  } else if (name == "cxx") {
    try {
      throw std::runtime_error("caught inside the entry point");
    } catch (const std::exception&) {
    }
  } else if (name == "handled") {
    return handleOwnFaults();
  } else if (name == "cleanup") {
    return faultWithCleanup();
  } else if (name == "msvc") {
    return catchOwnThrow();
  } else if (name == "lock") {
    if (!takeArchiveLock()) return false;
    releaseArchiveLock();
  } else if (name == "throw") {
    sehThrow(&hostThrown);
  }
  return true;
}

namespace {

// ---- the module's file queries, as it makes them ----

std::vector<std::string> fileQueries;  // "GetFileAttributesW name", ... (W names as UTF-8)

std::string wideToUtf8(const wchar_t* wide) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(n > 0 ? n : 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), n, nullptr, nullptr);
  text.resize(std::strlen(text.c_str()));
  return text;
}

DWORD WINAPI watchedAttributesA(LPCSTR path) {
  fileQueries.push_back(std::string("GetFileAttributesA ") + path);
  return GetFileAttributesA(path);
}
DWORD WINAPI watchedAttributesW(LPCWSTR path) {
  fileQueries.push_back("GetFileAttributesW " + wideToUtf8(path));
  return GetFileAttributesW(path);
}
HANDLE WINAPI watchedOpenA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                           DWORD disposition, DWORD flags, HANDLE model) {
  fileQueries.push_back(std::string("CreateFileA ") + path);
  return CreateFileA(path, access, share, security, disposition, flags, model);
}
HANDLE WINAPI watchedOpenW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                           DWORD disposition, DWORD flags, HANDLE model) {
  fileQueries.push_back("CreateFileW " + wideToUtf8(path));
  return CreateFileW(path, access, share, security, disposition, flags, model);
}

// Points the module's import slots for the file queries at the watchers above.
void watchFileQueries(HMODULE module) {
  const ImportReplacement watched[] = {
      {"GetFileAttributesA", reinterpret_cast<void*>(&watchedAttributesA)},
      {"GetFileAttributesW", reinterpret_cast<void*>(&watchedAttributesW)},
      {"CreateFileA", reinterpret_cast<void*>(&watchedOpenA)},
      {"CreateFileW", reinterpret_cast<void*>(&watchedOpenW)}};
  replaceImports(module, watched, sizeof watched / sizeof watched[0]);
}

// ---- the Windows part of the qvhost table that scripts see ----

// qvhost.sehHead(): the head of the thread's handler chain (fs:[0]), as a number.
int luaSehHead(lua_State* L) {
  lua_pushnumber(L, static_cast<lua_Number>(reinterpret_cast<std::uintptr_t>(sehChainHead())));
  return 1;
}

// qvhost.cleanupRuns(): how often the "cleanup" fault's handler has seen an unwind.
int luaCleanupRuns(lua_State* L) {
  lua_pushinteger(L, cleanupRuns);
  return 1;
}

// qvhost.handledFault(): the "handled" kind's faults, outside any module call; true when the
// host's own handlers dealt with them.
int luaHandledFault(lua_State* L) {
  lua_pushboolean(L, handleOwnFaults() ? 1 : 0);
  return 1;
}

// ---- a handler of the host's own outside the script ----

int notificationsResumed = 0;

// Resumes the host's notifications wherever they are raised; leaves everything else.
EXCEPTION_DISPOSITION NTAPI resumeNotifications(EXCEPTION_RECORD* exception, PVOID, CONTEXT*,
                                                PVOID) {
  if ((exception->ExceptionFlags & EXCEPTION_UNWIND) != 0 ||
      exception->ExceptionCode != kHostNotification) {
    return ExceptionContinueSearch;
  }
  ++notificationsResumed;
  return ExceptionContinueExecution;
}

// qvhost.withOuterHandler(f, ...): calls f(...) with the host's own handler linked around the
// call, as a host's handler around its script engine is; returns how many notifications it
// resumed, then f's results. f's error is raised again once the handler is unlinked.
int luaWithOuterHandler(lua_State* L) {
  luaL_checktype(L, 1, LUA_TFUNCTION);
  const int arguments = lua_gettop(L) - 1;
  notificationsResumed = 0;
  EXCEPTION_REGISTRATION_RECORD record;
  sehLink(&record, resumeNotifications);
  const int status = lua_pcall(L, arguments, LUA_MULTRET, 0);
  sehUnlink(&record);
  if (status != 0) return lua_error(L);
  lua_pushinteger(L, notificationsResumed);
  lua_insert(L, 1);
  return lua_gettop(L);
}

// qvhost.runCatching(source): runs the Lua chunk `source` in a Lua state of its own, with the
// module registered into it, under a catch of the host's own linked outside that state's
// script, as an MSVC-built host's try around its script engine is. Returns true when the
// "throw" kind's throw reached the catch (the state is then abandoned mid-call and closed);
// false and the chunk's error, if any, when the chunk ended.
int luaRunCatching(lua_State* L) {
  std::size_t length;
  const char* const source = luaL_checklstring(L, 1, &length);
  const auto open = reinterpret_cast<LoaderEntry>(
      reinterpret_cast<void*>(GetProcAddress(zovurModule, "luaopen_zovur")));
  if (open == nullptr) return luaL_error(L, "the host has loaded no module");
  lua_State* const script = luaL_newstate();
  if (script == nullptr) return luaL_error(L, "no Lua state");
  luaL_openlibs(script);
  qvlua_attach(script);
  open(script);
  qvlua_attach(L);
  volatile int status = 0;
  SehCatch frame;
  sehCatchLink(&frame, &hostThrown);
  if (setjmp(frame.resume) == 0) {
    status = luaL_loadbuffer(script, source, length, "=catching");
    if (status == 0) status = lua_pcall(script, 0, 0, 0);
    sehUnlink(&frame.record);
    lua_pushboolean(L, 0);
    if (status != 0) lua_pushstring(L, lua_tostring(script, -1));
  } else {
    sehUnlink(&frame.record);
    lua_pushboolean(L, 1);
  }
  lua_close(script);
  return lua_gettop(L) - 1;
}

// qvhost.floatControl(): the x87 control word and MXCSR, as two numbers.
int luaFloatControl(lua_State* L) {
  lua_pushinteger(L, fpuControl());
  lua_pushnumber(L, static_cast<lua_Number>(sseControl()));
  return 2;
}

// qvhost.faultNext(kind): the next QVAGetFile call faults that way; no kind clears it.
int luaFaultNext(lua_State* L) {
  _controlfp(_MCW_EM, _MCW_EM);
  nextFault = lua_isnoneornil(L, 1) ? -1 : luaL_checkoption(L, 1, nullptr, kFaultKinds);
  return 0;
}

// qvhost.libraryEntry(reason): calls the module's entry point, as the loader does, for a
// reason that is safe to repeat (not process attach or detach); returns its BOOL.
int luaLibraryEntry(lua_State* L) {
  const auto reason = static_cast<DWORD>(luaL_checkinteger(L, 1));
  if (reason == DLL_PROCESS_ATTACH || reason == DLL_PROCESS_DETACH) {
    return luaL_argerror(L, 1, "process attach and detach are the loader's");
  }
  const auto base = reinterpret_cast<const unsigned char*>(zovurModule);
  const auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  using LibraryEntry = BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID);
  const std::uintptr_t address =
      reinterpret_cast<std::uintptr_t>(base) + nt->OptionalHeader.AddressOfEntryPoint;
  const auto entry = reinterpret_cast<LibraryEntry>(address);
  lua_pushinteger(L, entry(zovurModule, reason, nullptr));
  return 1;
}

// qvhost.windowsVersion(): what GetVersion reports, the number the module chooses its query by.
int luaWindowsVersion(lua_State* L) {
  lua_pushnumber(L, static_cast<lua_Number>(GetVersion()));
  return 1;
}

// qvhost.fileQueries(): the module's file queries since the last call, oldest first; the
// first call starts watching them.
int luaFileQueries(lua_State* L) {
  static bool watching = false;
  if (!watching) watchFileQueries(zovurModule);
  watching = true;
  return takeLog(L, fileQueries);
}

}  // namespace

void attachWindowsHooks(HMODULE module) { zovurModule = module; }

const luaL_Reg windowsHookFunctions[] = {{"faultNext", luaFaultNext},
                                         {"libraryEntry", luaLibraryEntry},
                                         {"windowsVersion", luaWindowsVersion},
                                         {"fileQueries", luaFileQueries},
                                         {"sehHead", luaSehHead},
                                         {"cleanupRuns", luaCleanupRuns},
                                         {"handledFault", luaHandledFault},
                                         {"withOuterHandler", luaWithOuterHandler},
                                         {"runCatching", luaRunCatching},
                                         {"floatControl", luaFloatControl},
                                         {nullptr, nullptr}};

}  // namespace host
