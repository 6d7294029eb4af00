// qvhost: a stand-in for the host application. It embeds Lua 5.1, serves the two archive
// kinds from index files named on its command line, loads the zovur module through its
// loader entry and runs a Lua script.
//
// Usage: qvhost [--module PATH] [--qva INDEX]... [--qv2 INDEX]... SCRIPT [ARG]...
//
// Index file: one entry a line, four fields separated by '|' (a character no Windows file
// name holds): the name asked for, the stored name written back, value1, value2. Names are
// UTF-8; the stored name reaches the module in the host's code page. Blank lines and lines
// starting with '#' are skipped.

#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "qvlua_host.h"

#if defined(_WIN32)
#include <float.h>
#include <windows.h>

#include <stdexcept>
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

#if defined(_WIN32)
std::string utf8ToHost(const std::string& utf8) {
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

// The kinds qvhost.faultNext takes; "debug" and "cxx" are traffic that must pass unharmed.
const char* const kFaultKinds[] = {"null", "intdiv", "fltdiv", "stack", "illegal", "other",
                                   "debug", "cxx", nullptr};
int nextFault = -1;  // index into kFaultKinds, or -1

volatile std::size_t recursionLimit = ~std::size_t{0};

std::size_t recurse(std::size_t depth) {
  // Frames under a page, so each one reaches deep into the guard page it meets.
  volatile char block[3000];
  block[0] = static_cast<char>(depth);
  if (depth >= recursionLimit) return static_cast<std::size_t>(block[0]);
  return recurse(depth + 1) + static_cast<std::size_t>(block[0]);
}

// Runs the fault armed by qvhost.faultNext, once.
[[maybe_unused]] void faultNow() {
  const int kind = nextFault;
  nextFault = -1;
  if (kind < 0) return;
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
  }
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

bool parseInt32(const std::string& text, std::int32_t& value) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end && !text.empty();
}

void addEntry(Kind kind, const std::string& name, const std::string& stored, std::int32_t v1,
              std::int32_t v2) {
  archives[kind][name] = Entry{utf8ToHost(stored), v1, v2};
}

// Reads one index file; returns an error text naming the file and line, or "" on success.
std::string loadIndex(Kind kind, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return path + ": cannot open the index file";
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t bar; (bar = line.find('|', start)) != std::string::npos; start = bar + 1) {
      fields.push_back(line.substr(start, bar - start));
    }
    fields.push_back(line.substr(start));
    const std::string where = path + ":" + std::to_string(number) + ": ";
    if (fields.size() != 4) {
      return where + "expected 4 fields separated by '|' (name|stored name|value1|value2), found " +
             std::to_string(fields.size());
    }
    std::int32_t v1, v2;
    if (!parseInt32(fields[2], v1)) return where + "value1 is not a 32-bit integer: " + fields[2];
    if (!parseInt32(fields[3], v2)) return where + "value2 is not a 32-bit integer: " + fields[3];
    if (fields[0].empty()) return where + "the name asked for is empty";
    addEntry(kind, fields[0], fields[1], v1, v2);
  }
  return "";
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

int luaTakeCalls(lua_State* L) {
  lua_createtable(L, static_cast<int>(calls.size()), 0);
  for (std::size_t i = 0; i < calls.size(); ++i) {
    lua_pushlstring(L, calls[i].data(), calls[i].size());
    lua_rawseti(L, -2, static_cast<int>(i + 1));
  }
  calls.clear();
  return 1;
}

int luaCodePage(lua_State* L) {
  lua_pushinteger(L, codePage());
  return 1;
}

#if defined(_WIN32)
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
  lua_createtable(L, static_cast<int>(fileQueries.size()), 0);
  for (std::size_t i = 0; i < fileQueries.size(); ++i) {
    lua_pushlstring(L, fileQueries[i].data(), fileQueries[i].size());
    lua_rawseti(L, -2, static_cast<int>(i + 1));
  }
  fileQueries.clear();
  return 1;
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

using LoaderEntry = std::int32_t(QVLUA_CALL*)(ScriptState);

LoaderEntry loadModule(const std::string& path, std::string& error) {
#if defined(_WIN32)
  HMODULE module = LoadLibraryA(path.c_str());
  if (module == nullptr) {
    error = "cannot load " + path + " (error " + std::to_string(GetLastError()) + ")";
    return nullptr;
  }
  zovurModule = module;
  auto entry = reinterpret_cast<LoaderEntry>(
      reinterpret_cast<void*>(GetProcAddress(module, "luaopen_zovur")));
#else
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    error = dlerror();
    return nullptr;
  }
  LoaderEntry entry;
  void* symbol = dlsym(module, "luaopen_zovur");
  std::memcpy(&entry, &symbol, sizeof entry);
#endif
  if (entry == nullptr) error = path + " has no luaopen_zovur";
  return entry;
}

int traceback(lua_State* L) {
  lua_getglobal(L, "debug");
  lua_getfield(L, -1, "traceback");
  lua_pushvalue(L, 1);
  lua_pushinteger(L, 2);
  lua_call(L, 2, 1);
  return 1;
}

int usage() {
  std::fprintf(stderr,
               "usage: qvhost [--module PATH] [--qva INDEX]... [--qv2 INDEX]... SCRIPT [ARG]...\n");
  return 2;
}

}  // namespace

#if !defined(QVHOST_BARE)
// The host's archive entry points, found by the module in the running executable.
QVHOST_EXPORT std::int32_t QVHOST_CDECL QVAGetFile(const char* name, char* nameBuffer,
                                                   std::int32_t* value1, std::int32_t* value2) {
#if defined(_WIN32)
  faultNow();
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
  for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; i += 2) {
    const std::string option = argv[i];
    if (i + 1 >= argc) return usage();
    if (option == "--module") {
      modulePath = argv[i + 1];
    } else if (option == "--qva" || option == "--qv2") {
      const std::string error = loadIndex(option == "--qva" ? kQva : kQv2, argv[i + 1]);
      if (!error.empty()) {
        std::fprintf(stderr, "qvhost: %s\n", error.c_str());
        return 2;
      }
    } else {
      return usage();
    }
  }
  if (i >= argc) return usage();
  const char* script = argv[i];

  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  qvlua_attach(L);

  lua_newtable(L);
  const luaL_Reg functions[] = {{"addEntry", luaAddEntry},
                                {"clearEntries", luaClearEntries},
                                {"takeCalls", luaTakeCalls},
                                {"codePage", luaCodePage},
                                {"currentDirectory", luaCurrentDirectory},
#if defined(_WIN32)
                                {"faultNext", luaFaultNext},
                                {"libraryEntry", luaLibraryEntry},
                                {"windowsVersion", luaWindowsVersion},
                                {"fileQueries", luaFileQueries},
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

  lua_newtable(L);
  for (int a = i + 1; a < argc; ++a) {
    lua_pushstring(L, argv[a]);
    lua_rawseti(L, -2, a - i);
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
  int status = luaL_loadfile(L, script);
  if (status == 0) status = lua_pcall(L, 0, 0, -2);
  if (status != 0) {
    std::fprintf(stderr, "qvhost: %s\n", lua_tostring(L, -1));
  }
  lua_close(L);
  return status == 0 ? 0 : 1;
}
