// allocations: counts the module's heap allocations in each script call that finds or misses
// a file, with ASCII names and with names that are not, up to 256 bytes of host text; every
// such call must make none. It is a host of its own: it embeds Lua, lends the module the
// stand-in bridge, exports QVAGetFile and QV2GetFile, and works in a folder of its own.
//
// What is counted: on Linux, every operator new the module calls (it imports no other
// allocation function), taken over by this program's own; on Windows, where the module links
// its C++ runtime statically, every call through its import slots for malloc, calloc and
// realloc.
//
// Usage: allocations MODULE; exits 0 when no call allocates and the counter is seen to work.

#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "qvlua_host.h"

#if defined(_WIN32)
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "import_slots.h"

#define TEST_EXPORT extern "C" __declspec(dllexport)
#define TEST_CDECL __cdecl
#else
#include <dlfcn.h>
#include <unistd.h>
#define TEST_EXPORT extern "C" __attribute__((visibility("default")))
#define TEST_CDECL
#endif

namespace fs = std::filesystem;

namespace {

bool counting = false;
long allocations = 0;

}  // namespace

#if !defined(_WIN32)
// The module's operator new resolves to these: the program's own take the C++ runtime's place.
void* operator new(std::size_t size) {
  if (counting) ++allocations;
  if (void* p = std::malloc(size != 0 ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (counting) ++allocations;
  return std::malloc(size != 0 ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#endif

namespace {

// ---- the host's archives ----

struct Entry {
  std::string kind;    // "qva" or "qv2"
  std::string name;    // asked for, UTF-8
  std::string stored;  // written into the name buffer, host text
};
std::vector<Entry> entries;

std::int32_t serve(const char* kind, const char* name, char* nameBuffer, std::int32_t* value1,
                   std::int32_t* value2) {
  for (const Entry& e : entries) {
    if (e.kind != kind || e.name != name) continue;
    std::memcpy(nameBuffer, e.stored.c_str(), e.stored.size() + 1);
    *value1 = 7;
    *value2 = -7;
    return 1;
  }
  return 0;
}

}  // namespace

TEST_EXPORT std::int32_t TEST_CDECL QVAGetFile(const char* name, char* nameBuffer,
                                               std::int32_t* value1, std::int32_t* value2) {
  return serve("qva", name, nameBuffer, value1, value2);
}

TEST_EXPORT std::int32_t TEST_CDECL QV2GetFile(const char* name, char* nameBuffer,
                                               std::int32_t* value1, std::int32_t* value2) {
  return serve("qv2", name, nameBuffer, value1, value2);
}

namespace {

// ---- host text of this platform ----

#if defined(_WIN32)
std::wstring wideOf(const std::string& utf8) {
  std::wstring wide(utf8.size() + 1, L'\0');
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, wide.data(),
                                    static_cast<int>(wide.size()));
  wide.resize(n > 0 ? static_cast<std::size_t>(n - 1) : 0);
  return wide;
}

// The name in the ANSI code page, or empty when the code page cannot hold it.
std::string hostOf(const std::string& utf8) {
  const std::wstring wide = wideOf(utf8);
  std::string host(2 * wide.size() + 1, '\0');
  BOOL defaulted = FALSE;
  const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(), -1, host.data(),
                                    static_cast<int>(host.size()), nullptr, &defaulted);
  if (n == 0 || defaulted) return {};
  host.resize(static_cast<std::size_t>(n - 1));
  return host;
}

void makeFile(const std::string& utf8) {
  const HANDLE file = CreateFileW(wideOf(utf8).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  0, nullptr);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

// The C runtime's allocation functions, counted, for the module's import slots.
void* __cdecl countedMalloc(std::size_t size) {
  if (counting) ++allocations;
  return std::malloc(size);
}
void* __cdecl countedCalloc(std::size_t count, std::size_t size) {
  if (counting) ++allocations;
  return std::calloc(count, size);
}
void* __cdecl countedRealloc(void* p, std::size_t size) {
  if (counting) ++allocations;
  return std::realloc(p, size);
}

// Points the module's import slots for them at the counters; returns how many it changed.
int countAllocations(HMODULE module) {
  const host::ImportReplacement counted[] = {
      {"malloc", reinterpret_cast<void*>(&countedMalloc)},
      {"calloc", reinterpret_cast<void*>(&countedCalloc)},
      {"realloc", reinterpret_cast<void*>(&countedRealloc)}};
  return host::replaceImports(module, counted, sizeof counted / sizeof counted[0]);
}

using LoaderEntry = std::int32_t(QVLUA_CALL*)(ScriptState);

// The module's path as the stand-in host takes it: from the UTF-16 command line, so that a
// folder name outside the ANSI code page reaches the loader whole.
fs::path modulePathArgument(char**) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  fs::path path = wide != nullptr && count == 2 ? fs::path(wide[1]) : fs::path();
  if (wide != nullptr) LocalFree(wide);
  return path;
}

LoaderEntry loadModule(const fs::path& path) {
  const HMODULE module = LoadLibraryW(path.c_str());
  if (module == nullptr) return nullptr;
  if (countAllocations(module) == 0) {
    std::fprintf(stderr, "allocations: %s imports no allocation function to count\n",
                 path.u8string().c_str());
    return nullptr;
  }
  return reinterpret_cast<LoaderEntry>(
      reinterpret_cast<void*>(GetProcAddress(module, "luaopen_zovur")));
}
#else
std::string hostOf(const std::string& utf8) { return utf8; }

void makeFile(const std::string& utf8) { std::ofstream(utf8) << "x"; }

using LoaderEntry = std::int32_t(QVLUA_CALL*)(ScriptState);

fs::path modulePathArgument(char** argv) { return fs::path(argv[1]); }

LoaderEntry loadModule(const fs::path& path) {
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    std::fprintf(stderr, "allocations: %s\n", dlerror());
    return nullptr;
  }
  LoaderEntry entry;
  void* symbol = dlsym(module, "luaopen_zovur");
  std::memcpy(&entry, &symbol, sizeof entry);
  return entry;
}
#endif

// ---- the calls ----

int failures = 0;

// Calls fn(name[, key]) from Lua as a script does and returns how many allocations the
// module made inside it; `error` receives the script error's message, if any.
long allocationsOf(lua_State* L, const char* fn, const std::string& name, const char* key,
                   std::string& error) {
  lua_getglobal(L, fn);
  lua_pushlstring(L, name.data(), name.size());
  if (key != nullptr) lua_pushstring(L, key);
  allocations = 0;
  counting = true;
  const int status = lua_pcall(L, key != nullptr ? 2 : 1, LUA_MULTRET, 0);
  counting = false;
  error = status != 0 ? lua_tostring(L, -1) : "";
  lua_settop(L, 0);
  return allocations;
}

void expectNone(lua_State* L, const char* fn, const std::string& what, const std::string& name,
                const char* key) {
  std::string error;
  const long n = allocationsOf(L, fn, name, key, error);
  const bool ok = n == 0 && error.empty();
  if (!ok) ++failures;
  const std::string call = std::string(fn) + (key != nullptr ? "(name, \"" + std::string(key) + "\")" : "(name)");
  std::printf("%s %ld allocations  %s, %s%s%s\n", ok ? "ok  " : "FAIL", n, call.c_str(),
              what.c_str(), error.empty() ? "" : "; error: ", error.c_str());
}

// A name as UTF-8 (what the archives are asked) and as host text, or none where the code page
// cannot hold it.
struct Name {
  std::string what;
  std::string utf8;
  std::string host;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: allocations MODULE\n");
    return 2;
  }
  const fs::path modulePath = fs::absolute(modulePathArgument(argv));

  const fs::path folder = fs::temp_directory_path() / ("zovur-allocations-" + std::to_string(
#if defined(_WIN32)
                                                           GetCurrentProcessId()
#else
                                                           getpid()
#endif
                                                               ));
  fs::remove_all(folder);
  fs::create_directories(folder);
  fs::current_path(folder);

  // The 256-byte names fill the name buffer to its last byte of host text; they end in eight
  // bytes of ASCII, room for a suffix that keeps another name at 256 bytes.
  const auto filled = [](const std::string& utf8Char) {
    const std::string hostChar = hostOf(utf8Char);
    if (hostChar.empty()) return std::string();  // the code page cannot hold it
    std::string utf8, host;
    while (host.size() + hostChar.size() <= 248) {
      utf8 += utf8Char;
      host += hostChar;
    }
    utf8 += std::string(256 - host.size(), 'x');
    return utf8;
  };
  std::vector<Name> names;
  for (const auto& [what, utf8] : std::vector<std::pair<std::string, std::string>>{
           {"ASCII", "data/maps/field01.bin"},
           {"katakana", "\xE3\x82\xAB\xE3\x82\xBF\xE3\x82\xAB\xE3\x83\x8A.txt"},
           {"Latin-1", "caf\xC3\xA9 cr\xC3\xA8me.txt"},
           // U+30FB is also what 932 makes of bytes that are no character: such a name is
           // converted back rather than given back as it came.
           {"katakana with a middle dot", "\xE3\x82\xAB\xE3\x83\xBB\xE3\x82\xBF.txt"},
           {"256 bytes of ASCII", std::string(256, 'x')},
           {"256 bytes of katakana", filled("\xE3\x82\xAB")},
           {"256 bytes of Latin-1", filled("\xC3\xA9")},
       }) {
    const std::string host = hostOf(utf8);
    if (!host.empty()) names.push_back({what, utf8, host});
  }
  // Another name of the same kind, no longer than 256 bytes: `suffix` takes the place of as
  // many ASCII bytes at the end where there is no room after it.
  const auto another = [](const std::string& text, const std::string& suffix) {
    if (text.size() < 200) return text + suffix;
    return text.substr(0, text.size() - suffix.size()) + suffix;
  };
  fs::create_directories("data/maps");
  for (const Name& n : names) {
    // A file per name when it fits one file name; the 256-byte ones only in the archive.
    if (n.host.size() < 200) makeFile(n.utf8);
    entries.push_back({"qva", n.utf8, n.host});
    entries.push_back({"qva", another(n.utf8, ".stored"), n.host});  // another name given back
  }

  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  qvlua_attach(L);
  const LoaderEntry open = loadModule(modulePath);
  if (open == nullptr) {
    std::fprintf(stderr, "allocations: cannot load %s\n", modulePath.u8string().c_str());
    return 2;
  }
  open(L);

  // A failure's message is made on the heap: the counter must see it, or it counts nothing.
  std::string error;
  const long seen =
      allocationsOf(L, "zovur_exists", "a.txt", "a key long enough to be made on the heap", error);
  std::printf("%s %ld allocations  an unknown key's message (must be some)\n",
              seen > 0 ? "ok  " : "FAIL", seen);
  if (seen == 0) ++failures;

  for (const Name& n : names) {
    const std::string missing = another(n.host, ".missing");
    const std::string what = n.what + " name";
    if (n.host.size() < 200) {
      expectNone(L, "zovur_exists", what + ", loose, found", n.host, "raw");
      expectNone(L, "zovur_exists", what + ", loose, found", n.host, nullptr);
      expectNone(L, "zovur_getFileInfo", what + ", loose, found", n.host, "raw");
      expectNone(L, "zovur_getFileInfo", what + ", loose, found", n.host, nullptr);
    }
    expectNone(L, "zovur_exists", what + ", missing", missing, "raw");
    expectNone(L, "zovur_exists", what + ", archived", n.host, "qva");
    expectNone(L, "zovur_getFileInfo", what + ", archived", n.host, "qva");
    expectNone(L, "zovur_getFileInfo", what + ", stored under another name",
               another(n.host, ".stored"), "qva");
    expectNone(L, "zovur_exists", what + ", nowhere", missing, nullptr);
    expectNone(L, "zovur_getFileInfo", what + ", nowhere", missing, nullptr);
    expectNone(L, "zovur_getFileInfo", what + ", missing", missing, "qv2");
  }

  lua_close(L);
  fs::current_path(folder.parent_path());
  std::error_code ec;
  fs::remove_all(folder, ec);
  std::printf("%d failed\n", failures);
  return failures == 0 ? 0 : 1;
}
