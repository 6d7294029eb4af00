// qvhost: a stand-in for the host application. It embeds Lua 5.1, serves the two archive
// kinds from index files named on its command line, loads the zovur module through its
// loader entry and runs a Lua script.
//
// Usage: qvhost [--module PATH] [--qva INDEX]... [--qv2 INDEX]... SCRIPT [ARG]...
//
// Index file (UTF-8): one entry a line, four fields separated by '|' (a character no Windows
// file name holds): the name asked for, the stored name written back, value1, value2. The
// stored name reaches the module in the host's code page. Blank lines and lines whose first
// non-blank character is '#' are skipped; docs/host.md has the whole format.

// LuaJIT's headers leave the C linkage to their includer.
extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <new>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

#include "qvlua_host.h"

#if defined(_WIN32)
#include <float.h>
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

#include <stdexcept>

#include "seh_chain.h"
#define QVHOST_EXPORT extern "C" __declspec(dllexport)
#define QVHOST_CDECL __cdecl
#else
#include <dlfcn.h>
#include <unistd.h>
#define QVHOST_EXPORT extern "C" __attribute__((visibility("default")))
#define QVHOST_CDECL
#endif

namespace {

struct Entry {
  std::string hostName;  // stored name in host text, as written into the name buffer
  std::int32_t value1;
  std::int32_t value2;
};

enum Kind { kQva = 0, kQv2 = 1 };
const char* const kKindNames[] = {"qva", "qv2"};
std::map<std::string, Entry> archives[2];
std::vector<std::string> calls;  // "kind:name" for each entry point call, oldest first

constexpr std::size_t kNameBufferSize = 257;

bool isUtf8(std::string_view text);

#if defined(_WIN32)
// A stored name that is not UTF-8 can only come from a script's qvhost.addEntry: it is host
// text already, written as given, so that tests can hand the module ill-formed names.
std::string utf8ToHost(const std::string& utf8) {
  if (!isUtf8(utf8)) return utf8;
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, wide.data(), n);
  const int m = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string host(static_cast<std::size_t>(m), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, host.data(), m, nullptr, nullptr);
  host.resize(std::strlen(host.c_str()));
  return host;
}
int codePage() { return static_cast<int>(GetACP()); }
const char* const kPlatform = "windows";

HMODULE zovurModule = nullptr;

// ---- test hooks: faults met inside an archive entry point ----

// The kinds qvhost.faultNext takes; "debug" and "cxx" are traffic that must pass unharmed,
// "handled" and "msvc" exceptions the entry point handles itself, and "cleanup" a fault
// it leaves to others after linking a handler that must see the unwind.
const char* const kFaultKinds[] = {"null", "intdiv", "fltdiv", "stack",   "illegal", "other",
                                   "debug", "cxx",    "handled", "cleanup", "msvc",    nullptr};
int nextFault = -1;  // index into kFaultKinds, or -1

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

int cleanupRuns = 0;

EXCEPTION_DISPOSITION NTAPI countCleanup(EXCEPTION_RECORD* exception, PVOID, CONTEXT*, PVOID) {
  if ((exception->ExceptionFlags & EXCEPTION_UNWIND) != 0) ++cleanupRuns;
  return ExceptionContinueSearch;
}

// Faults with a cleanup handler linked and nothing to handle the fault itself.
void faultWithCleanup() {
  EXCEPTION_REGISTRATION_RECORD record;
  sehLink(&record, countCleanup);
  volatile std::uintptr_t nowhere = 0;
  *reinterpret_cast<volatile int*>(nowhere) = 1;
  sehUnlink(&record);
}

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

// Runs the fault armed by qvhost.faultNext, once; false when the host's own handling of a
// fault went wrong.
[[maybe_unused]] bool faultNow() {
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
    // Float faults are masked by default; qvhost.faultNext masks them again.
    _controlfp(_MCW_EM & ~static_cast<unsigned>(_EM_ZERODIVIDE), _MCW_EM);
    volatile double zero = 0.0;
    volatile double result = 1.0 / zero;
    (void)result;
  } else if (name == "stack") {
    recurse(0);
  } else if (name == "illegal") {
    __builtin_trap();
  } else if (name == "other") {
    RaiseException(0xE0071234, 0, 0, nullptr);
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
    faultWithCleanup();
  } else if (name == "msvc") {
    return catchOwnThrow();
  }
  return true;
}

// ---- test hook: the module's file queries, as it makes them ----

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
  const struct {
    const char* name;
    void* watcher;
  } watched[] = {{"GetFileAttributesA", reinterpret_cast<void*>(&watchedAttributesA)},
                 {"GetFileAttributesW", reinterpret_cast<void*>(&watchedAttributesW)},
                 {"CreateFileA", reinterpret_cast<void*>(&watchedOpenA)},
                 {"CreateFileW", reinterpret_cast<void*>(&watchedOpenW)}};
  const auto base = reinterpret_cast<unsigned char*>(module);
  const auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(
      base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  for (auto dll = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       dll->Name != 0; ++dll) {
    auto names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + dll->OriginalFirstThunk);
    auto slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + dll->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto byName =
          reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      for (const auto& w : watched) {
        if (std::strcmp(reinterpret_cast<const char*>(byName->Name), w.name) != 0) continue;
        DWORD old;
        VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &old);
        slots->u1.Function = reinterpret_cast<DWORD>(w.watcher);
        VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old, &old);
      }
    }
  }
}
#else
std::string utf8ToHost(const std::string& utf8) { return utf8; }
int codePage() { return 65001; }
const char* const kPlatform = "linux";
#endif

// Well-formed UTF-8: no stray continuation byte, no overlong form, no surrogate, at most
// U+10FFFF.
bool isUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length;
    std::uint32_t min;
    std::uint32_t cp;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2, min = 0x80, cp = lead & 0x1Fu;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, min = 0x800, cp = lead & 0x0Fu;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, min = 0x10000, cp = lead & 0x07u;
    } else {
      return false;
    }
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (next & 0x3Fu);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

// A field as it stands in the file, in double quotes, so that blanks show; control bytes,
// and every byte of text that is not UTF-8, as \xNN.
std::string quoted(std::string_view field) {
  const bool utf8 = isUtf8(field);
  std::string out = "\"";
  for (const char c : field) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7F || (byte >= 0x80 && !utf8)) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      out += hex;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

bool parseInt32(const std::string& text, std::int32_t& value) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end && !text.empty();
}

void addEntry(Kind kind, const std::string& name, const std::string& stored, std::int32_t v1,
              std::int32_t v2) {
  archives[kind][name] = Entry{utf8ToHost(stored), v1, v2};
}

// Where each name of an index file was listed ("file:line"), so that a second listing is
// refused rather than silently replacing the first.
std::map<std::string, std::string> listedAt[2];

// The whole file; `error` says why not when it cannot be read.
bool readIndexFile(const std::string& path, std::string& text, std::string& error) {
  struct stat info;
  if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    error = path + ": is a folder, not an index file";
    return false;
  }
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = path + ": cannot open the index file: " + std::strerror(errno);
    return false;
  }
  char block[4096];
  std::size_t n;
  while ((n = std::fread(block, 1, sizeof block, file)) > 0) text.append(block, n);
  const bool failed = std::ferror(file) != 0;
  const int readError = errno;
  std::fclose(file);
  if (failed) error = path + ": cannot read the index file: " + std::strerror(readError);
  return !failed;
}

// Checks one entry line; returns an error text without the "file:line: " it belongs after.
std::string checkEntry(const std::vector<std::string>& fields, const std::string& line,
                       std::int32_t& v1, std::int32_t& v2) {
  if (fields.size() != 4) {
    return "expected 4 fields separated by '|' (name|stored name|value1|value2), found " +
           std::to_string(fields.size()) + ": " + quoted(line);
  }
  if (fields[0].empty()) return "the name asked for is empty: " + quoted(fields[0]);
  // The module asks in UTF-8, so a name that is not UTF-8 could never be found.
  if (!isUtf8(fields[0])) return "the name asked for is not UTF-8: " + quoted(fields[0]);
  if (!isUtf8(fields[1])) return "the stored name is not UTF-8: " + quoted(fields[1]);
  if (!parseInt32(fields[2], v1)) return "value1 is not a 32-bit integer: " + quoted(fields[2]);
  if (!parseInt32(fields[3], v2)) return "value2 is not a 32-bit integer: " + quoted(fields[3]);
  return "";
}

// Reads one index file; returns an error text naming the file and line, or "" on success.
std::string loadIndex(Kind kind, const std::string& path) {
  std::string text, error;
  if (!readIndexFile(path, text, error)) return error;
  if (text.compare(0, 2, "\xFF\xFE") == 0 || text.compare(0, 2, "\xFE\xFF") == 0) {
    return path + ": is UTF-16 text; index files are UTF-8";
  }
  // Editors that save UTF-8 with a byte-order mark put it before the first line.
  std::size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  for (int number = 1; start < text.size(); ++number) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;

    std::vector<std::string> fields;
    std::size_t from = 0;
    for (std::size_t bar; (bar = line.find('|', from)) != std::string::npos; from = bar + 1) {
      fields.push_back(line.substr(from, bar - from));
    }
    fields.push_back(line.substr(from));
    const std::string here = path + ":" + std::to_string(number);
    std::int32_t v1 = 0, v2 = 0;
    const std::string wrong = checkEntry(fields, line, v1, v2);
    if (!wrong.empty()) return here + ": " + wrong;
    const auto [listed, isNew] = listedAt[kind].emplace(fields[0], here);
    if (!isNew) {
      return here + ": the name asked for is already listed at " + listed->second + ": " +
             quoted(fields[0]);
    }
    addEntry(kind, fields[0], fields[1], v1, v2);
  }
  return "";
}

// The script function qvhost.onLookup set, as a registry reference, and the state it runs on.
lua_State* hostState = nullptr;
int lookupHook = LUA_NOREF;

// Calls the script's lookup function with the name asked for, under a protected call on the
// host's state, as a host that answers from script code does; its failure is logged as a call.
[[maybe_unused]] void callLookupHook(const char* name) {
  if (lookupHook == LUA_NOREF) return;
  lua_State* L = hostState;
  lua_rawgeti(L, LUA_REGISTRYINDEX, lookupHook);
  lua_pushstring(L, name);
  if (lua_pcall(L, 1, 0, 0) != 0) {
    const char* message = lua_tostring(L, -1);
    calls.push_back(std::string("onLookup failed: ") + (message != nullptr ? message : "?"));
    lua_pop(L, 1);
  }
}

[[maybe_unused]] std::int32_t serve(Kind kind, const char* name, char* nameBuffer, std::int32_t* value1,
                   std::int32_t* value2) noexcept {
  try {
    calls.push_back(std::string(kKindNames[kind]) + ":" + name);
    const auto found = archives[kind].find(name);
    if (found == archives[kind].end()) return 0;
    // A stored name longer than the buffer is written cut, without a NUL, so that the
    // module's own bound is what keeps it in place.
    const std::string& host = found->second.hostName;
    const std::size_t n = std::min(host.size(), kNameBufferSize);
    std::memcpy(nameBuffer, host.data(), n);
    if (n < kNameBufferSize) nameBuffer[n] = '\0';
    *value1 = found->second.value1;
    *value2 = found->second.value2;
    return 1;
  } catch (...) {
    return 0;
  }
}

// ---- the qvhost table that scripts see ----

int luaAddEntry(lua_State* L) {
  const std::string kind = luaL_checkstring(L, 1);
  if (kind != "qva" && kind != "qv2") return luaL_error(L, "unknown archive kind: %s", kind.c_str());
  std::size_t nameLength, storedLength;
  const char* name = luaL_checklstring(L, 2, &nameLength);
  const char* stored = luaL_checklstring(L, 3, &storedLength);
  addEntry(kind == "qva" ? kQva : kQv2, std::string(name, nameLength),
           std::string(stored, storedLength), static_cast<std::int32_t>(luaL_checknumber(L, 4)),
           static_cast<std::int32_t>(luaL_checknumber(L, 5)));
  return 0;
}

int luaClearEntries(lua_State*) {
  archives[kQva].clear();
  archives[kQv2].clear();
  return 0;
}

// Pushes `log` as a Lua array, oldest first, and empties it.
int takeLog(lua_State* L, std::vector<std::string>& log) {
  lua_createtable(L, static_cast<int>(log.size()), 0);
  for (std::size_t i = 0; i < log.size(); ++i) {
    lua_pushlstring(L, log[i].data(), log[i].size());
    lua_rawseti(L, -2, static_cast<int>(i + 1));
  }
  log.clear();
  return 1;
}

int luaTakeCalls(lua_State* L) { return takeLog(L, calls); }

int luaCodePage(lua_State* L) {
  lua_pushinteger(L, codePage());
  return 1;
}

// qvhost.bridgeFailEvery(n): every n-th QL_tostring or QL_push* call raises; 0 stops it.
int luaBridgeFailEvery(lua_State* L) {
  const lua_Integer n = luaL_checkinteger(L, 1);
  luaL_argcheck(L, n >= 0, 1, "not a count");
  qvlua_failEvery(static_cast<unsigned>(n));
  return 0;
}

// qvhost.onLookup(fn): QVAGetFile calls fn(name) before it answers; no function clears it.
int luaOnLookup(lua_State* L) {
  if (!lua_isnoneornil(L, 1)) luaL_checktype(L, 1, LUA_TFUNCTION);
  luaL_unref(L, LUA_REGISTRYINDEX, lookupHook);
  lookupHook = LUA_NOREF;
  if (!lua_isnoneornil(L, 1)) {
    lua_pushvalue(L, 1);
    lookupHook = luaL_ref(L, LUA_REGISTRYINDEX);
  }
  return 0;
}

#if defined(_WIN32)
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

// qvhost.committedBytes(): the process's commit charge. PagefileUsage, because Wine leaves
// PrivateUsage at 0 (Windows gives both the same).
int luaCommittedBytes(lua_State* L) {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) {
    return luaL_error(L, "GetProcessMemoryInfo failed (error %d)",
                      static_cast<int>(GetLastError()));
  }
  lua_pushnumber(L, static_cast<lua_Number>(counters.PagefileUsage));
  return 1;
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
#endif

// qvhost.currentDirectory(): the process's current folder, in host text.
int luaCurrentDirectory(lua_State* L) {
#if defined(_WIN32)
  std::vector<char> path(GetCurrentDirectoryA(0, nullptr) + 1);
  const DWORD n = GetCurrentDirectoryA(static_cast<DWORD>(path.size()), path.data());
#else
  std::vector<char> path(4096);
  const std::size_t n = getcwd(path.data(), path.size()) != nullptr ? std::strlen(path.data()) : 0;
#endif
  lua_pushlstring(L, path.data(), n);
  return 1;
}

std::string executableDir() {
#if defined(_WIN32)
  std::vector<char> path(32768);
  const DWORD n = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
  std::string exe(path.data(), n);
  const auto slash = exe.find_last_of("\\/");
#else
  std::vector<char> path(4096);
  const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
  std::string exe(path.data(), n > 0 ? static_cast<std::size_t>(n) : 0);
  const auto slash = exe.find_last_of('/');
#endif
  return slash == std::string::npos ? "." : exe.substr(0, slash);
}

// A path the loader opens as given: relative paths are taken from the current folder, never
// searched for on the library path.
std::string absolutePath(const std::string& path) {
#if defined(_WIN32)
  const DWORD n = GetFullPathNameA(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::string full(n, '\0');
  const DWORD m = GetFullPathNameA(path.c_str(), n, full.data(), nullptr);
  if (m == 0 || m >= n) return path;
  full.resize(m);
  return full;
#else
  if (!path.empty() && path[0] == '/') return path;
  std::vector<char> cwd(4096);
  while (getcwd(cwd.data(), cwd.size()) == nullptr) {
    if (errno != ERANGE) return "./" + path;
    cwd.resize(cwd.size() * 2);
  }
  return std::string(cwd.data()) + "/" + path;
#endif
}

#if defined(_WIN32)
// The system's text for an error code, and the code itself.
std::string systemText(DWORD code) {
  char* text = nullptr;
  const DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message(text != nullptr ? text : "", n);
  if (text != nullptr) LocalFree(text);
  while (!message.empty() && std::strchr(" \r\n", message.back()) != nullptr) message.pop_back();
  if (message.empty()) message = "no text for this error";
  return message + " (error " + std::to_string(code) + ")";
}
#else
// dlerror() names the file first; the caller names it already.
std::string systemText(const std::string& path) {
  const char* text = dlerror();
  std::string message = text != nullptr ? text : "unknown error";
  if (message.compare(0, path.size() + 2, path + ": ") == 0) message.erase(0, path.size() + 2);
  return message;
}
#endif

using LoaderEntry = std::int32_t(QVLUA_CALL*)(ScriptState);

LoaderEntry loadModule(const std::string& path, std::string& error) {
#if defined(_WIN32)
  HMODULE module = LoadLibraryA(path.c_str());
  if (module == nullptr) {
    error = "cannot load " + path + ": " + systemText(GetLastError());
    return nullptr;
  }
  zovurModule = module;
  auto entry = reinterpret_cast<LoaderEntry>(
      reinterpret_cast<void*>(GetProcAddress(module, "luaopen_zovur")));
  if (entry == nullptr) error = path + " has no luaopen_zovur: " + systemText(GetLastError());
#else
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    error = "cannot load " + path + ": " + systemText(path);
    return nullptr;
  }
  dlerror();
  LoaderEntry entry;
  void* symbol = dlsym(module, "luaopen_zovur");
  std::memcpy(&entry, &symbol, sizeof entry);
  if (entry == nullptr) error = path + " has no luaopen_zovur: " + systemText(path);
#endif
  return entry;
}

// Registry key of the base library's tostring, kept before any script can replace the global.
const char* const kToString = "qvhost.tostring";

// Message handler: the error value as Lua's tostring shows it, then the traceback.
int traceback(lua_State* L) {
  if (lua_type(L, 1) != LUA_TSTRING && lua_type(L, 1) != LUA_TNUMBER) {
    lua_getfield(L, LUA_REGISTRYINDEX, kToString);
    lua_pushvalue(L, 1);
    if (lua_pcall(L, 1, 1, 0) != 0 || lua_type(L, -1) != LUA_TSTRING) {
      lua_pop(L, 1);
      lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
    }
    lua_replace(L, 1);
  }
  lua_getglobal(L, "debug");
  if (!lua_istable(L, -1)) {
    lua_pop(L, 1);
    return 1;
  }
  lua_getfield(L, -1, "traceback");
  if (!lua_isfunction(L, -1)) {
    lua_pop(L, 2);
    return 1;
  }
  lua_pushvalue(L, 1);
  lua_pushinteger(L, 2);
  lua_call(L, 2, 1);
  return 1;
}

const char* const kUsage =
    "usage: qvhost [--module PATH] [--qva INDEX]... [--qv2 INDEX]... SCRIPT [ARG]...\n";

int usageError(const std::string& why) {
  std::fprintf(stderr, "qvhost: %s\n%s", why.c_str(), kUsage);
  return 2;
}

int help(const std::string& moduleName) {
  std::printf(
      "%s"
      "Runs SCRIPT (\"-\" for standard input) in Lua 5.1 with the zovur module loaded; the\n"
      "script gets ARGs in arg and in ... as the lua interpreter gives them.\n"
      "  --module PATH   the module to load (default: %s beside qvhost)\n"
      "  --qva INDEX     serve the entries of an index file as qva archive entries\n"
      "  --qv2 INDEX     the same for the qv2 archive; both may be given more than once\n"
      "  --              ends the options\n"
      "  -h, --help      print this help and exit\n"
      "Index file: one entry a line, name|stored name|value1|value2, UTF-8.\n",
      kUsage, moduleName.c_str());
  return 0;
}

}  // namespace

#if defined(QVHOST_FAILING_ALLOCATOR)
// Every C++ allocation in the process, the module's included (the executable's operator new
// takes the place of the C++ runtime's), so that a test can make memory run out inside a
// call. Only in a host of its own: valgrind and the sanitizers bring allocators of their own.
namespace {
std::size_t failingAllocation = 0;  // the size from which the next allocation fails; 0: none

// qvhost.failAllocation(bytes): the next allocation of at least that many bytes fails as
// running out of memory does; 0 takes it back.
int luaFailAllocation(lua_State* L) {
  failingAllocation = static_cast<std::size_t>(luaL_checkinteger(L, 1));
  return 0;
}

void* allocate(std::size_t size) {
  if (failingAllocation != 0 && size >= failingAllocation) {
    failingAllocation = 0;
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size != 0 ? size : 1)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#endif

#if !defined(QVHOST_BARE)
// The host's archive entry points, found by the module in the running executable.
QVHOST_EXPORT std::int32_t QVHOST_CDECL QVAGetFile(const char* name, char* nameBuffer,
                                                   std::int32_t* value1, std::int32_t* value2) {
  callLookupHook(name);
#if defined(_WIN32)
  if (!faultNow()) return 0;
#endif
  return serve(kQva, name, nameBuffer, value1, value2);
}

QVHOST_EXPORT std::int32_t QVHOST_CDECL QV2GetFile(const char* name, char* nameBuffer,
                                                   std::int32_t* value1, std::int32_t* value2) {
  return serve(kQv2, name, nameBuffer, value1, value2);
}
#endif

int main(int argc, char** argv) {
#if defined(_WIN32)
  const std::string moduleName = "zovur.dll";
#else
  const std::string moduleName = "zovur.so";
#endif
  std::string modulePath = executableDir() + "/" + moduleName;
  int i = 1;
  while (i < argc) {
    const std::string option = argv[i];
    if (option == "-h" || option == "--help") return help(moduleName);
    if (option == "--") {
      ++i;
      break;
    }
    if (option.size() < 2 || option[0] != '-') break;  // the script; "-" is standard input
    if (option != "--module" && option != "--qva" && option != "--qv2") {
      return usageError("unknown option " + option);
    }
    if (i + 1 >= argc) return usageError(option + " needs a value");
    const std::string value = argv[i + 1];
    i += 2;
    if (option == "--module") {
      modulePath = absolutePath(value);
      continue;
    }
    const std::string error = loadIndex(option == "--qva" ? kQva : kQv2, value);
    if (!error.empty()) {
      std::fprintf(stderr, "qvhost: %s\n", error.c_str());
      return 2;
    }
  }
  if (i >= argc) return usageError("no script given");
  const int scriptIndex = i;
  const std::string script = argv[scriptIndex];

  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  qvlua_attach(L);
  lua_getglobal(L, "tostring");
  lua_setfield(L, LUA_REGISTRYINDEX, kToString);
  hostState = L;

  lua_newtable(L);
  const luaL_Reg functions[] = {{"addEntry", luaAddEntry},
                                {"clearEntries", luaClearEntries},
                                {"takeCalls", luaTakeCalls},
                                {"codePage", luaCodePage},
                                {"currentDirectory", luaCurrentDirectory},
                                {"bridgeFailEvery", luaBridgeFailEvery},
                                {"onLookup", luaOnLookup},
#if defined(QVHOST_FAILING_ALLOCATOR)
                                {"failAllocation", luaFailAllocation},
#endif
#if defined(_WIN32)
                                {"faultNext", luaFaultNext},
                                {"libraryEntry", luaLibraryEntry},
                                {"windowsVersion", luaWindowsVersion},
                                {"fileQueries", luaFileQueries},
                                {"sehHead", luaSehHead},
                                {"cleanupRuns", luaCleanupRuns},
                                {"handledFault", luaHandledFault},
                                {"committedBytes", luaCommittedBytes},
#endif
                                {nullptr, nullptr}};
  for (const luaL_Reg* f = functions; f->name != nullptr; ++f) {
    lua_pushcfunction(L, f->func);
    lua_setfield(L, -2, f->name);
  }
  lua_pushstring(L, modulePath.c_str());
  lua_setfield(L, -2, "modulePath");
  lua_pushstring(L, kPlatform);
  lua_setfield(L, -2, "platform");
  lua_setglobal(L, "qvhost");

  // As the lua interpreter gives it: the script at 0, its arguments from 1, the host and
  // its options at negative indexes.
  lua_createtable(L, argc - scriptIndex - 1, scriptIndex + 1);
  for (int a = 0; a < argc; ++a) {
    lua_pushstring(L, argv[a]);
    lua_rawseti(L, -2, a - scriptIndex);
  }
  lua_setglobal(L, "arg");

  std::string error;
  const LoaderEntry open = loadModule(modulePath, error);
  if (open == nullptr) {
    std::fprintf(stderr, "qvhost: %s\n", error.c_str());
    lua_close(L);
    return 2;
  }
  open(L);

  lua_pushcfunction(L, traceback);
  int status = luaL_loadfile(L, script == "-" ? nullptr : script.c_str());
  if (status == 0) {
    for (int a = scriptIndex + 1; a < argc; ++a) lua_pushstring(L, argv[a]);
    status = lua_pcall(L, argc - scriptIndex - 1, 0, -(argc - scriptIndex) - 1);
  }
  if (status != 0) {
    const char* message = lua_tostring(L, -1);
    std::fprintf(stderr, "qvhost: %s\n", message != nullptr ? message : "(error object is not a string)");
  }
  lua_close(L);
  return status == 0 ? 0 : 1;
}
