// allocations: the module's heap allocations in script calls. Every call that finds or misses
// a file, with ASCII names and with names that are not, up to 256 bytes of host text, must make
// none. And every kind of call, with each of its allocations made to fail in turn, must give
// its right answer or `Out of memory`, leave no block behind, and be right again once memory
// is back; the first call, which binds the archive lookups, too. It is a host of its own: it
// embeds Lua, lends the module the stand-in bridge, exports QVAGetFile and QV2GetFile, and
// works in a folder of its own.
//
// What is watched: the import slots of the allocation functions, pointed at this program's own
// watchers, which count, fail and keep track of the blocks. Windows: the module's slots for the
// C runtime's malloc, calloc, realloc and free (it links its C++ runtime statically). Linux:
// those and operator new and delete, in the module and in each library it needs but the bridge
// (its C++ and C runtimes allocate on its behalf), natively and under AddressSanitizer.
//
// Usage: allocations MODULE; exits 0 when every check holds.

#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "import_slots.h"
#include "qvlua_host.h"

#if defined(_WIN32)
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
#define TEST_EXPORT extern "C" __declspec(dllexport)
#define TEST_CDECL __cdecl
#else
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>
#define TEST_EXPORT extern "C" __attribute__((visibility("default")))
#define TEST_CDECL
#endif

namespace fs = std::filesystem;

namespace {

// ---- the watchers' state ----

bool counting = false;   // inside a watched call
long made = 0;           // the call's allocations so far
long failAt = 0;         // which of them fails (1 is the first), or 0
bool failedOne = false;  // the failing one was reached
int call = 0;            // the watched call's number
int depth = 0;           // inside a watcher: what the real function allocates is not the call's

// The live blocks the watched calls allocated, with the call that made each.
struct Block {
  void* p;
  int call;
};
Block blocks[4096];
std::size_t liveBlocks = 0;
bool tooManyBlocks = false;

struct Inside {
  Inside() { ++depth; }
  ~Inside() { --depth; }
  Inside(const Inside&) = delete;
  Inside& operator=(const Inside&) = delete;
};

enum class Made { untracked, tracked, fails };

Made next() {
  if (!counting || depth != 0) return Made::untracked;
  ++made;
  if (made != failAt) return Made::tracked;
  failedOne = true;
  return Made::fails;
}

void track(void* p, int by) {
  if (p == nullptr) return;
  if (liveBlocks == sizeof blocks / sizeof blocks[0]) {
    tooManyBlocks = true;
    return;
  }
  blocks[liveBlocks++] = {p, by};
}

// Forgets a block being freed; returns the call that made it, or 0 when it is not watched.
int untrack(void* p) {
  for (std::size_t i = 0; i < liveBlocks; ++i) {
    if (blocks[i].p != p) continue;
    const int by = blocks[i].call;
    blocks[i] = blocks[--liveBlocks];
    return by;
  }
  return 0;
}

long blocksLeftBy(int by) {
  long n = 0;
  for (std::size_t i = 0; i < liveBlocks; ++i) n += blocks[i].call == by ? 1 : 0;
  return n;
}

// One allocation through `allocate`: counted, made to fail, tracked.
template <typename Allocate>
void* allocation(Allocate allocate) {
  const Made kind = next();
  if (kind == Made::fails) return nullptr;
  void* p;
  {
    const Inside inside;
    p = allocate();
  }
  if (kind == Made::tracked) track(p, call);
  return p;
}

template <typename Reallocate>
void* reallocation(void* p, std::size_t size, Reallocate reallocate) {
  const Made kind = next();
  if (kind == Made::fails) return nullptr;
  const auto kept = reinterpret_cast<std::uintptr_t>(p);
  const int by = untrack(p);
  void* q;
  {
    const Inside inside;
    q = reallocate();
  }
  if (q == nullptr && size != 0) {
    // A failed realloc leaves the block where it was.
    if (by != 0) track(reinterpret_cast<void*>(kept), by);
    return nullptr;
  }
  if (kind == Made::tracked || by != 0) track(q, by != 0 ? by : call);
  return q;
}

}  // namespace

// ---- the watchers, platform by platform ----

#if defined(_WIN32)
namespace {

void* __cdecl watchedMalloc(std::size_t size) {
  return allocation([&] { return std::malloc(size); });
}
void* __cdecl watchedCalloc(std::size_t count, std::size_t size) {
  return allocation([&] { return std::calloc(count, size); });
}
void* __cdecl watchedRealloc(void* p, std::size_t size) {
  if (p == nullptr) return watchedMalloc(size);
  return reallocation(p, size, [&] { return std::realloc(p, size); });
}
void __cdecl watchedFree(void* p) {
  untrack(p);
  std::free(p);
}

const host::ImportReplacement kWatchers[] = {{"malloc", reinterpret_cast<void*>(&watchedMalloc)},
                                             {"calloc", reinterpret_cast<void*>(&watchedCalloc)},
                                             {"realloc", reinterpret_cast<void*>(&watchedRealloc)},
                                             {"free", reinterpret_cast<void*>(&watchedFree)}};

struct Module {
  HMODULE handle = nullptr;
  std::int32_t(QVLUA_CALL* open)(ScriptState) = nullptr;
};

// Loads the module and points its import slots at the watchers; returns how many it changed.
int loadWatched(const fs::path& path, Module& module, std::string& watched) {
  module.handle = LoadLibraryW(path.c_str());
  if (module.handle == nullptr) return -1;
  module.open = reinterpret_cast<std::int32_t(QVLUA_CALL*)(ScriptState)>(
      reinterpret_cast<void*>(GetProcAddress(module.handle, "luaopen_zovur")));
  const int n =
      host::replaceImports(module.handle, kWatchers, sizeof kWatchers / sizeof kWatchers[0]);
  watched = "the module's " + std::to_string(n);
  return n;
}

void unload(Module& module) { FreeLibrary(module.handle); }

// The module's path as the stand-in host takes it: from the UTF-16 command line, so that a
// folder name outside the ANSI code page reaches the loader whole.
fs::path modulePathArgument(char**) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  fs::path path = wide != nullptr && count == 2 ? fs::path(wide[1]) : fs::path();
  if (wide != nullptr) LocalFree(wide);
  return path;
}

}  // namespace
#else
namespace {

// The functions the module's slots held: those the loader binds its names to.
template <typename F>
F realFunction(const char* name) {
  F f = nullptr;
  void* const symbol = dlsym(RTLD_DEFAULT, name);
  std::memcpy(&f, &symbol, sizeof f);
  return f;
}

using NoThrow = const std::nothrow_t&;
struct Real {
  void* (*malloc)(std::size_t) = realFunction<decltype(malloc)>("malloc");
  void* (*calloc)(std::size_t, std::size_t) = realFunction<decltype(calloc)>("calloc");
  void* (*realloc)(void*, std::size_t) = realFunction<decltype(realloc)>("realloc");
  void (*free)(void*) = realFunction<decltype(free)>("free");
  void* (*newOne)(std::size_t) = realFunction<decltype(newOne)>("_Znwm");
  void* (*newArray)(std::size_t) = realFunction<decltype(newArray)>("_Znam");
  void* (*newOneNoThrow)(std::size_t,
                         NoThrow) = realFunction<decltype(newOneNoThrow)>("_ZnwmRKSt9nothrow_t");
  void* (*newArrayNoThrow)(std::size_t, NoThrow) =
      realFunction<decltype(newArrayNoThrow)>("_ZnamRKSt9nothrow_t");
  void (*deleteOne)(void*) = realFunction<decltype(deleteOne)>("_ZdlPv");
  void (*deleteArray)(void*) = realFunction<decltype(deleteArray)>("_ZdaPv");
  void (*deleteOneSized)(void*, std::size_t) = realFunction<decltype(deleteOneSized)>("_ZdlPvm");
  void (*deleteArraySized)(void*,
                           std::size_t) = realFunction<decltype(deleteArraySized)>("_ZdaPvm");
  void (*deleteOneNoThrow)(void*, NoThrow) =
      realFunction<decltype(deleteOneNoThrow)>("_ZdlPvRKSt9nothrow_t");
  void (*deleteArrayNoThrow)(void*, NoThrow) =
      realFunction<decltype(deleteArrayNoThrow)>("_ZdaPvRKSt9nothrow_t");
};
const Real real;

void* watchedMalloc(std::size_t size) {
  return allocation([&] { return real.malloc(size); });
}
void* watchedCalloc(std::size_t count, std::size_t size) {
  return allocation([&] { return real.calloc(count, size); });
}
void* watchedRealloc(void* p, std::size_t size) {
  if (p == nullptr) return watchedMalloc(size);
  return reallocation(p, size, [&] { return real.realloc(p, size); });
}
void watchedFree(void* p) {
  untrack(p);
  const Inside inside;
  real.free(p);
}
// A failing operator new throws, as the real one does when memory runs out.
template <typename New>
void* newOrThrow(New allocate) {
  if (void* p = allocation(allocate)) return p;
  const Inside inside;  // the exception's own allocation is not the call's
  throw std::bad_alloc();
}
void* watchedNewOne(std::size_t size) {
  return newOrThrow([&] { return real.newOne(size); });
}
void* watchedNewArray(std::size_t size) {
  return newOrThrow([&] { return real.newArray(size); });
}
void* watchedNewOneNoThrow(std::size_t size, NoThrow tag) {
  return allocation([&] { return real.newOneNoThrow(size, tag); });
}
void* watchedNewArrayNoThrow(std::size_t size, NoThrow tag) {
  return allocation([&] { return real.newArrayNoThrow(size, tag); });
}
template <typename Delete>
void released(void* p, Delete release) {
  untrack(p);
  const Inside inside;
  release();
}
void watchedDeleteOne(void* p) {
  released(p, [&] { real.deleteOne(p); });
}
void watchedDeleteArray(void* p) {
  released(p, [&] { real.deleteArray(p); });
}
void watchedDeleteOneSized(void* p, std::size_t size) {
  released(p, [&] { real.deleteOneSized(p, size); });
}
void watchedDeleteArraySized(void* p, std::size_t size) {
  released(p, [&] { real.deleteArraySized(p, size); });
}
void watchedDeleteOneNoThrow(void* p, NoThrow tag) {
  released(p, [&] { real.deleteOneNoThrow(p, tag); });
}
void watchedDeleteArrayNoThrow(void* p, NoThrow tag) {
  released(p, [&] { real.deleteArrayNoThrow(p, tag); });
}

template <typename F>
void* address(F f) {
  void* p;
  std::memcpy(&p, &f, sizeof p);
  return p;
}

const host::ImportReplacement kWatchers[] = {
    {"malloc", address(&watchedMalloc)},
    {"calloc", address(&watchedCalloc)},
    {"realloc", address(&watchedRealloc)},
    {"free", address(&watchedFree)},
    {"_Znwm", address(&watchedNewOne)},
    {"_Znam", address(&watchedNewArray)},
    {"_ZnwmRKSt9nothrow_t", address(&watchedNewOneNoThrow)},
    {"_ZnamRKSt9nothrow_t", address(&watchedNewArrayNoThrow)},
    {"_ZdlPv", address(&watchedDeleteOne)},
    {"_ZdaPv", address(&watchedDeleteArray)},
    {"_ZdlPvm", address(&watchedDeleteOneSized)},
    {"_ZdaPvm", address(&watchedDeleteArraySized)},
    {"_ZdlPvRKSt9nothrow_t", address(&watchedDeleteOneNoThrow)},
    {"_ZdaPvRKSt9nothrow_t", address(&watchedDeleteArrayNoThrow)}};

struct Module {
  void* handle = nullptr;
  std::int32_t(QVLUA_CALL* open)(ScriptState) = nullptr;
};

// The libraries whose allocations are not the module's: the host's bridge (and its Lua), and a
// sanitizer's runtime, which serves every allocation of the process.
bool notTheModules(const std::string& file) {
  for (const char* prefix : {"libqvlua.", "libasan.", "libubsan.", "liblsan.", "libtsan."}) {
    if (file.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

// The file names the module's dynamic section asks for (DT_NEEDED).
std::vector<std::string> neededBy(const link_map* map) {
  // The loader adjusts the address in place where it can; an offset below the base is not.
  const auto relocated = [map](ElfW(Addr) value) {
    return value < map->l_addr ? map->l_addr + value : value;
  };
  const char* strings = nullptr;
  for (const ElfW(Dyn)* d = map->l_ld; d->d_tag != DT_NULL; ++d) {
    if (d->d_tag == DT_STRTAB) strings = reinterpret_cast<const char*>(relocated(d->d_un.d_ptr));
  }
  std::vector<std::string> needed;
  for (const ElfW(Dyn)* d = map->l_ld; d->d_tag != DT_NULL && strings != nullptr; ++d) {
    if (d->d_tag == DT_NEEDED) needed.emplace_back(strings + d->d_un.d_val);
  }
  return needed;
}

struct Watching {
  const link_map* module;
  std::vector<std::string> needed;
  int inModule = 0;
  int inRuntimes = 0;
  std::string runtimes;
};

int loadWatched(const fs::path& path, Module& module, std::string& watched) {
  module.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module.handle == nullptr) {
    std::fprintf(stderr, "allocations: %s\n", dlerror());
    return -1;
  }
  void* const symbol = dlsym(module.handle, "luaopen_zovur");
  std::memcpy(&module.open, &symbol, sizeof module.open);
  link_map* map = nullptr;
  dlinfo(module.handle, RTLD_DI_LINKMAP, &map);
  Watching w{map, neededBy(map), 0, 0, {}};
  dl_iterate_phdr(
      [](dl_phdr_info* object, std::size_t, void* data) {
        auto& watching = *static_cast<Watching*>(data);
        const bool isModule = object->dlpi_addr == watching.module->l_addr &&
                              std::strcmp(object->dlpi_name, watching.module->l_name) == 0;
        const std::string file = fs::path(object->dlpi_name).filename().string();
        const bool needed = std::find(watching.needed.begin(), watching.needed.end(), file) !=
                                watching.needed.end() &&
                            !notTheModules(file);
        if (!isModule && !needed) return 0;
        const int n =
            host::replaceImports(*object, kWatchers, sizeof kWatchers / sizeof kWatchers[0]);
        if (isModule) {
          watching.inModule += n;
        } else if (n > 0) {
          watching.inRuntimes += n;
          watching.runtimes += (watching.runtimes.empty() ? "" : ", ") + file;
        }
        return 0;
      },
      &w);
  watched = "the module's " + std::to_string(w.inModule) + ", its runtimes' " +
            std::to_string(w.inRuntimes) + " (" + w.runtimes + ")";
  return w.inModule + w.inRuntimes;
}

void unload(Module& module) { dlclose(module.handle); }

fs::path modulePathArgument(char** argv) { return fs::path(argv[1]); }

}  // namespace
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
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, wide.data(), static_cast<int>(wide.size()));
  wide.resize(n > 0 ? static_cast<std::size_t>(n - 1) : 0);
  return wide;
}

// The name in the ANSI code page, or empty when the code page cannot hold it.
std::string hostOf(const std::string& utf8) {
  // UTF-8 as the ANSI code page holds every name, and takes no flags for its defaults.
  if (GetACP() == CP_UTF8) return utf8;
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
  const HANDLE file =
      CreateFileW(wideOf(utf8).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

const char* const kModuleSuffix = ".dll";
unsigned long processId() { return GetCurrentProcessId(); }
#else
std::string hostOf(const std::string& utf8) { return utf8; }

void makeFile(const std::string& utf8) { std::ofstream(utf8) << "x"; }

const char* const kModuleSuffix = ".so";
unsigned long processId() { return static_cast<unsigned long>(getpid()); }
#endif

// ---- the calls ----

int failures = 0;

void report(bool ok, const std::string& line) {
  std::printf("%s %s\n", ok ? "ok  " : "FAIL", line.c_str());
  if (!ok) ++failures;
}

// Text as a report shows it: long texts cut in the middle.
std::string shown(const std::string& text) {
  if (text.size() <= 100) return text;
  return text.substr(0, 60) + "...(" + std::to_string(text.size()) + " bytes)..." +
         text.substr(text.size() - 20);
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// A script call: fn(name[, key]), and what it must give, as `results` writes it.
struct Call {
  std::string what;
  const char* fn;
  std::string name;  // host text
  std::optional<std::string> key;
  std::string want;

  std::string shownCall() const {
    std::string s = std::string(fn) + "(name";
    if (key)
      s += key->size() <= 12 ? ", " + quoted(*key)
                             : ", <" + std::to_string(key->size()) + "-byte key>";
    return s + "), " + what;
  }
};

// What a call gave: "error: <message>", "(no results)", or its results, as "true" or
// "\"name\", 7, -7".
std::string results(lua_State* L, int status) {
  if (status != 0) {
    const char* const message = lua_tostring(L, -1);
    return std::string("error: ") + (message != nullptr ? message : "(not text)");
  }
  const int n = lua_gettop(L);
  if (n == 0) return "(no results)";
  std::string text;
  for (int i = 1; i <= n; ++i) {
    if (i > 1) text += ", ";
    if (lua_isboolean(L, i)) {
      text += lua_toboolean(L, i) ? "true" : "false";
    } else if (lua_type(L, i) == LUA_TSTRING) {
      text += quoted(lua_tostring(L, i));
    } else if (lua_type(L, i) == LUA_TNUMBER) {
      char number[32];
      std::snprintf(number, sizeof number, "%.14g", static_cast<double>(lua_tonumber(L, i)));
      text += number;
    } else {
      text += lua_typename(L, lua_type(L, i));
    }
  }
  return text;
}

struct Outcome {
  long allocations;
  long blocksLeft;  // allocated in the call and not freed by its end
  bool failureMet;  // the allocation made to fail was reached
  std::string got;
};

// Calls `c` from Lua as a script does, with its `failing`-th allocation made to fail (0: none).
Outcome run(lua_State* L, const Call& c, long failing) {
  lua_settop(L, 0);
  lua_getglobal(L, c.fn);
  lua_pushlstring(L, c.name.data(), c.name.size());
  if (c.key) lua_pushlstring(L, c.key->data(), c.key->size());
  ++call;
  made = 0;
  failAt = failing;
  failedOne = false;
  counting = true;
  const int status = lua_pcall(L, c.key ? 2 : 1, LUA_MULTRET, 0);
  counting = false;
  failAt = 0;
  Outcome o{made, blocksLeftBy(call), failedOne, results(L, status)};
  lua_settop(L, 0);
  return o;
}

// The call must make no allocation.
void expectNone(lua_State* L, const Call& c) {
  const Outcome o = run(L, c, 0);
  const bool ok = o.allocations == 0 && o.got == c.want;
  report(ok, std::to_string(o.allocations) + " allocations  " + c.shownCall() +
                 (o.got == c.want ? "" : "; got " + shown(o.got)));
}

constexpr long kMostAllocations = 200;

// Fails each of the call's allocations in turn: each time the call must give its answer or
// `Out of memory` and leave no block, and then, with memory back, give its answer again.
// `fresh` gives a state on a module of its own for each run and takes it back (the first call
// that binds); without it every run is on `L`.
void sweep(lua_State* L, const Call& c, const std::function<lua_State*(bool)>& fresh = {}) {
  std::vector<std::string> problems;
  long allocations = 0;
  for (long failing = 0; failing <= kMostAllocations; ++failing) {
    lua_State* const state = fresh ? fresh(true) : L;
    const Outcome o = run(state, c, failing);
    const Outcome again = run(state, c, 0);
    if (fresh) fresh(false);
    if (failing == 0) allocations = o.allocations;
    if (failing > 0 && !o.failureMet) break;
    const std::string when = failing == 0
                                 ? "with no allocation failing"
                                 : "with allocation " + std::to_string(failing) + " failing";
    if (o.got != c.want && (failing == 0 || o.got != "error: Out of memory")) {
      problems.push_back(when + ": got " + shown(o.got));
    }
    if (o.blocksLeft != 0) {
      problems.push_back(when + ": " + std::to_string(o.blocksLeft) +
                         " blocks left after the call");
    }
    if (again.got != c.want) problems.push_back(when + ", then again: got " + shown(again.got));
    if (again.blocksLeft != 0) {
      problems.push_back(when + ", then again: " + std::to_string(again.blocksLeft) +
                         " blocks left after the call");
    }
    if (failing == kMostAllocations) problems.push_back("more allocations than the sweep tries");
  }
  report(problems.empty(), std::to_string(allocations) + " allocations, each failed in turn  " +
                               c.shownCall() + "; want " + shown(c.want));
  const std::size_t shownProblems = std::min<std::size_t>(problems.size(), 6);
  for (std::size_t i = 0; i < shownProblems; ++i) std::printf("       %s\n", problems[i].c_str());
  if (problems.size() > shownProblems) {
    std::printf("       and %lu more\n",
                static_cast<unsigned long>(problems.size() - shownProblems));
  }
}

// A name as UTF-8 (what the archives are asked) and as host text, or none where the code page
// cannot hold it.
struct Name {
  std::string what;
  std::string utf8;
  std::string host;
};

// UTF-8 text that is `length` bytes of host text: `unit` repeated, then `pad` to fill.
std::string filled(const std::string& unit, std::size_t length, char pad) {
  const std::string hostUnit = hostOf(unit);
  if (hostUnit.empty()) return {};  // the code page cannot hold it
  std::string utf8;
  std::size_t size = 0;
  while (size + hostUnit.size() <= length - 8) {
    utf8 += unit;
    size += hostUnit.size();
  }
  return utf8 + std::string(length - size, pad);
}

// The path `base` made `length` bytes long by leading "./" steps.
std::string padded(const std::string& base, std::size_t length) {
  std::string pad = (length - base.size()) % 2 != 0 ? ".//" : "";
  while (pad.size() + base.size() < length) pad += "./";
  return pad + base;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: allocations MODULE\n");
    return 2;
  }
  const fs::path modulePath = fs::absolute(modulePathArgument(argv));

  const fs::path folder =
      fs::temp_directory_path() / ("zovur-allocations-" + std::to_string(processId()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  fs::current_path(folder);

  std::vector<Name> names;
  for (const auto& [what, utf8] : std::vector<std::pair<std::string, std::string>>{
           {"ASCII", "data/maps/field01.bin"},
           {"katakana", "\xE3\x82\xAB\xE3\x82\xBF\xE3\x82\xAB\xE3\x83\x8A.txt"},
           {"Latin-1", "caf\xC3\xA9 cr\xC3\xA8me.txt"},
           // U+30FB is also what 932 makes of bytes that are no character: such a name is
           // converted back rather than given back as it came.
           {"katakana with a middle dot", "\xE3\x82\xAB\xE3\x83\xBB\xE3\x82\xBF.txt"},
           // The 256-byte names fill the name buffer to its last byte of host text; they end in
           // eight bytes of ASCII, room for a suffix that keeps another name at 256 bytes.
           {"256 bytes of ASCII", std::string(256, 'x')},
           {"256 bytes of katakana", filled("\xE3\x82\xAB", 256, 'x')},
           {"256 bytes of Latin-1", filled("\xC3\xA9", 256, 'x')},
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

  // The calls the sweep fails allocations in: found and missed, each key, ASCII and not,
  // names past the call's room and keys far past it.
  const Name& ascii = names[0];
  const Name& beyond = names[1];  // katakana, or where the code page cannot hold it Latin-1
  const std::string beyondUnit = beyond.what == "katakana" ? "\xE3\x82\xAB" : "\xC3\xA9";
  std::vector<Call> calls;
  for (const Name* n : {&ascii, &beyond}) {
    const std::string what = n->what + " name";
    const std::string missing = another(n->host, ".missing");
    const std::string found = quoted(n->host) + ", 0, 0";
    const std::string archived = quoted(n->host) + ", 7, -7";
    calls.push_back({what + ", loose, found", "zovur_exists", n->host, "raw", "true"});
    calls.push_back({what + ", loose, found", "zovur_getFileInfo", n->host, "raw", found});
    calls.push_back({what + ", missing", "zovur_exists", missing, "raw", "false"});
    calls.push_back({what + ", archived", "zovur_exists", n->host, "qva", "true"});
    calls.push_back({what + ", archived", "zovur_getFileInfo", n->host, "qva", archived});
    calls.push_back({what + ", missing", "zovur_getFileInfo", missing, "qv2", "(no results)"});
    calls.push_back({what + ", loose, found", "zovur_exists", n->host, std::nullopt, "true"});
    calls.push_back(
        {what + ", nowhere", "zovur_getFileInfo", missing, std::nullopt, "(no results)"});
    calls.push_back(
        {what + ", unknown key", "zovur_exists", n->host, "zip", "error: Unknown Key: zip"});
  }
  for (const std::size_t length : {std::size_t{256}, std::size_t{270}, std::size_t{530}}) {
    for (const Name* n : {&ascii, &beyond}) {
      const std::string unit = n == &ascii ? "y" : beyondUnit;
      const std::string size = std::to_string(length) + "-byte " + n->what + " name";
      const std::string inArchive = filled(unit, length, 'a');
      entries.push_back({"qva", inArchive, "LONG.BIN"});
      calls.push_back({size + ", archived", "zovur_getFileInfo", hostOf(inArchive), "qva",
                       "\"LONG.BIN\", 7, -7"});
      const std::string loose = padded(n->host, length);
      calls.push_back({size + ", loose, found", "zovur_exists", loose, "raw",
                       length <= 256 ? "true" : "error: File name too long: " + loose});
      calls.push_back({size + ", nowhere", "zovur_exists", hostOf(filled(unit, length, 'm')),
                       std::nullopt, "false"});
    }
  }
  std::string beyondKey;
  for (int i = 0; i < 10; ++i) beyondKey += hostOf(beyondUnit);
  std::string longKey;
  for (int i = 0; longKey.size() < 3000; ++i) longKey += i % 2 == 0 ? "k" : hostOf(beyondUnit);
  for (const std::string& key : {beyondKey, std::string(3000, 'k'), longKey}) {
    calls.push_back({"unknown key", "zovur_exists", ascii.host, key, "error: Unknown Key: " + key});
  }

  std::printf("module: %s\n", modulePath.u8string().c_str());
  Module module;
  std::string watched;
  const int slots = loadWatched(modulePath, module, watched);
  if (slots < 0 || module.open == nullptr) {
    std::fprintf(stderr, "allocations: cannot load %s\n", modulePath.u8string().c_str());
    return 2;
  }
  report(slots > 0, "allocation slots watched: " + watched);

  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  qvlua_attach(L);
  module.open(L);
  // The first call binds the archive lookups; the checks below are of the calls after it.
  run(L, {"binding", "zovur_exists", ascii.host, "qva", "true"}, 0);

  std::printf("-- calls that find or miss a file, up to 256 bytes: no allocation\n");
  for (const Name& n : names) {
    const std::string missing = another(n.host, ".missing");
    const std::string what = n.what + " name";
    const std::string found = quoted(n.host) + ", 0, 0";
    const std::string archived = quoted(n.host) + ", 7, -7";
    if (n.host.size() < 200) {
      expectNone(L, {what + ", loose, found", "zovur_exists", n.host, "raw", "true"});
      expectNone(L, {what + ", loose, found", "zovur_exists", n.host, std::nullopt, "true"});
      expectNone(L, {what + ", loose, found", "zovur_getFileInfo", n.host, "raw", found});
      expectNone(L, {what + ", loose, found", "zovur_getFileInfo", n.host, std::nullopt, found});
    }
    expectNone(L, {what + ", missing", "zovur_exists", missing, "raw", "false"});
    expectNone(L, {what + ", archived", "zovur_exists", n.host, "qva", "true"});
    expectNone(L, {what + ", archived", "zovur_getFileInfo", n.host, "qva", archived});
    expectNone(L, {what + ", stored under another name", "zovur_getFileInfo",
                   another(n.host, ".stored"), "qva", archived});
    expectNone(L, {what + ", nowhere", "zovur_exists", missing, std::nullopt, "false"});
    expectNone(L, {what + ", nowhere", "zovur_getFileInfo", missing, std::nullopt, "(no results)"});
    expectNone(L, {what + ", missing", "zovur_getFileInfo", missing, "qv2", "(no results)"});
  }

  std::printf(
      "-- each allocation of a call failed in turn: its answer or Out of memory, no block "
      "left, its answer again after\n");
  for (const Call& c : calls) sweep(L, c);
  lua_close(L);
  unload(module);

  // The first call, which binds: each run on a copy of the module loaded from a path of its
  // own, a second module with a binding of its own.
  int copies = 0;
  Module copy;
  lua_State* copyState = nullptr;
  fs::path copyPath;
  const auto fresh = [&](bool open) -> lua_State* {
    if (!open) {
      lua_close(copyState);
      unload(copy);
      fs::remove(copyPath);
      return nullptr;
    }
    copyPath = folder / ("zovur-copy-" + std::to_string(++copies) + kModuleSuffix);
    fs::copy_file(modulePath, copyPath);
    std::string unused;
    if (loadWatched(copyPath, copy, unused) < 0 || copy.open == nullptr) {
      std::fprintf(stderr, "allocations: cannot load %s\n", copyPath.u8string().c_str());
      std::exit(2);
    }
    copyState = luaL_newstate();
    luaL_openlibs(copyState);
    qvlua_attach(copyState);
    copy.open(copyState);
    return copyState;
  };
  sweep(nullptr,
        {"ASCII name, archived, the first call, which binds", "zovur_getFileInfo", ascii.host,
         "qva", quoted(ascii.host) + ", 7, -7"},
        fresh);

  if (tooManyBlocks) report(false, "more live blocks than the watchers keep track of");
  fs::current_path(folder.parent_path());
  std::error_code ec;
  fs::remove_all(folder, ec);
  std::printf("%d failed\n", failures);
  return failures == 0 ? 0 : 1;
}
