// zovur_bench: times the module's script functions against the bare file query they make, in
// one process, from Lua, the way a script sees them. It is a host of its own: it embeds Lua
// 5.1, lends the module the stand-in bridge, exports a small in-memory archive as QVAGetFile
// and QV2GetFile, and runs the driver (driver.lua, built in) in a small folder of its own.
//
// Usage: zovur_bench [--module PATH] [--rounds R] [--calls N] [--instructions]
//   default        ns per call (median of R interleaved rounds of N calls) and ratios
//   --instructions instructions per call, from a run of itself under callgrind, and what
//                  each case adds over its floor against the goals for three of them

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
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver_lua.hpp"
#include "qvlua_host.h"

#if defined(_WIN32)
#include <windows.h>
#define BENCH_EXPORT extern "C" __declspec(dllexport)
#define BENCH_CDECL __cdecl
#else
#include <dlfcn.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <valgrind/callgrind.h>
#define BENCH_EXPORT extern "C" __attribute__((visibility("default")))
#define BENCH_CDECL
#endif

namespace fs = std::filesystem;

namespace {

// ---- the host's archives: a few entries, looked up the way a host's index would be ----

struct ArchiveEntry {
  const char* name;    // asked for
  const char* stored;  // written back into the name buffer
  std::int32_t value1;
  std::int32_t value2;
};

// Sorted by name, for the binary search.
constexpr ArchiveEntry kQva[] = {
    {"data/maps/field00.bin", "DATA/MAPS/FIELD00.BIN", 1024, 1},
    {"data/maps/field02.bin", "DATA/MAPS/FIELD02.BIN", 4096, 7},
    {"data/maps/field03.bin", "DATA/MAPS/FIELD03.BIN", 8192, 9},
    {"data/sound/bgm01.ogg", "DATA/SOUND/BGM01.OGG", 65536, 2},
    {"data/text/title.txt", "DATA/TEXT/TITLE.TXT", 300, 0},
};
constexpr ArchiveEntry kQv2[] = {
    {"data/maps/field04.bin", "DATA/MAPS/FIELD04.BIN", 2048, 3},
    {"data/text/ending.txt", "DATA/TEXT/ENDING.TXT", 512, 4},
};

template <std::size_t N>
std::int32_t serve(const ArchiveEntry (&entries)[N], const char* name, char* nameBuffer,
                   std::int32_t* value1, std::int32_t* value2) noexcept {
  const auto at = std::lower_bound(
      std::begin(entries), std::end(entries), name,
      [](const ArchiveEntry& e, const char* n) { return std::strcmp(e.name, n) < 0; });
  if (at == std::end(entries) || std::strcmp(at->name, name) != 0) return 0;
  std::strcpy(nameBuffer, at->stored);
  *value1 = at->value1;
  *value2 = at->value2;
  return 1;
}

}  // namespace

BENCH_EXPORT std::int32_t BENCH_CDECL QVAGetFile(const char* name, char* nameBuffer,
                                                 std::int32_t* value1, std::int32_t* value2) {
  return serve(kQva, name, nameBuffer, value1, value2);
}

BENCH_EXPORT std::int32_t BENCH_CDECL QV2GetFile(const char* name, char* nameBuffer,
                                                 std::int32_t* value1, std::int32_t* value2) {
  return serve(kQv2, name, nameBuffer, value1, value2);
}

namespace {

// ---- the floors: what a host's own C function pays for the same answer ----

#if defined(_WIN32)
const char* const kFloorName = "GetFileAttributesW";
int floorQuery(lua_State* L) {
  // The query needs UTF-16, so the floor widens the (ASCII) name on the stack.
  const char* name = lua_tostring(L, 1);
  wchar_t wide[MAX_PATH];
  std::size_t i = 0;
  for (; name[i] != '\0' && i + 1 < MAX_PATH; ++i) wide[i] = static_cast<unsigned char>(name[i]);
  wide[i] = L'\0';
  lua_pushboolean(L, GetFileAttributesW(wide) != INVALID_FILE_ATTRIBUTES);
  return 1;
}
#else
const char* const kFloorName = "stat";
int floorQuery(lua_State* L) {
  struct stat st;
  lua_pushboolean(L, ::stat(lua_tostring(L, 1), &st) == 0);
  return 1;
}
#endif

// The same floor reached the way the module is: registered, called and answered through the
// bridge. What it adds to the floor is the bridge's, not the module's.
std::int32_t QVLUA_CALL bridgedFloorQuery(ScriptState state) {
  const char* name = QL_tostring(state, 1);
#if defined(_WIN32)
  wchar_t wide[MAX_PATH];
  std::size_t i = 0;
  for (; name[i] != '\0' && i + 1 < MAX_PATH; ++i) wide[i] = static_cast<unsigned char>(name[i]);
  wide[i] = L'\0';
  QL_pushboolean(state, GetFileAttributesW(wide) != INVALID_FILE_ATTRIBUTES);
#else
  struct stat st;
  QL_pushboolean(state, ::stat(name, &st) == 0);
#endif
  return 1;
}

int floorQva(lua_State* L) {
  char nameBuffer[257];
  std::int32_t value1 = 0;
  std::int32_t value2 = 0;
  lua_pushboolean(L, QVAGetFile(lua_tostring(L, 1), nameBuffer, &value1, &value2) != 0);
  return 1;
}

int noop(lua_State*) { return 0; }

int now(lua_State* L) {
#if defined(_WIN32)
  static const double nsPerTick = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return 1e9 / static_cast<double>(f.QuadPart);
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  lua_pushnumber(L, static_cast<double>(t.QuadPart) * nsPerTick);
#else
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  lua_pushnumber(L, static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec));
#endif
  return 1;
}

// Callgrind brackets: only the calls between start and stop are counted, one dump a case.
int startCount(lua_State*) {
#if !defined(_WIN32)
  CALLGRIND_ZERO_STATS;
  CALLGRIND_TOGGLE_COLLECT;
#endif
  return 0;
}

int stopCount(lua_State* L) {
#if defined(_WIN32)
  (void)L;
#else
  CALLGRIND_TOGGLE_COLLECT;
  CALLGRIND_DUMP_STATS_AT(luaL_checkstring(L, 1));
#endif
  return 0;
}

// ---- set-up ----

// A small folder of its own: the module's misses are cheap only when the folder is small.
fs::path makeBenchFolder() {
  const fs::path base = fs::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
#if defined(_WIN32)
    const auto id = static_cast<unsigned long>(GetCurrentProcessId());
#else
    const auto id = static_cast<unsigned long>(getpid());
#endif
    const fs::path dir = base / ("zovur-bench-" + std::to_string(id) + "-" + std::to_string(attempt));
    std::error_code ec;
    if (!fs::create_directory(dir, ec)) continue;
    fs::create_directories(dir / "data" / "maps");
    std::ofstream(dir / "data" / "maps" / "field01.bin", std::ios::binary) << "field01";
    return dir;
  }
  throw std::runtime_error("cannot make a benchmark folder in " + base.string());
}

using LoaderEntry = std::int32_t(QVLUA_CALL*)(ScriptState);

LoaderEntry loadModule(const std::string& path) {
#if defined(_WIN32)
  HMODULE module = LoadLibraryA(path.c_str());
  if (module == nullptr) return nullptr;
  return reinterpret_cast<LoaderEntry>(
      reinterpret_cast<void*>(GetProcAddress(module, "luaopen_zovur")));
#else
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    std::fprintf(stderr, "zovur_bench: %s\n", dlerror());
    return nullptr;
  }
  LoaderEntry entry;
  void* symbol = dlsym(module, "luaopen_zovur");
  std::memcpy(&entry, &symbol, sizeof entry);
  return entry;
#endif
}

#if !defined(_WIN32)
std::string selfPath() { return fs::read_symlink("/proc/self/exe").string(); }

std::string quoted(const std::string& s) { return "'" + s + "'"; }
#endif

// Runs this program again under callgrind, counting each case between its brackets, and
// reads one dump a case: "desc: Trigger: Client Request: <case>" names it, "summary: <Ir>"
// counts it. Returns false with the run's output in `log` when it fails.
bool countInstructions(const std::string& modulePath, const std::string& calls,
                       std::map<std::string, double>& counts, std::string& log) {
#if defined(_WIN32)
  (void)modulePath;
  (void)calls;
  (void)counts;
  log = "--instructions needs valgrind, which runs on Linux only";
  return false;
#else
  const fs::path out = fs::temp_directory_path() / ("zovur-callgrind-" + std::to_string(getpid()));
  fs::create_directories(out);
  const std::string command =
      "valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file=" +
      quoted((out / "cg.out").string()) + " " + quoted(selfPath()) + " --counted --module " +
      quoted(modulePath) + " --calls " + calls + " >" + quoted((out / "log").string()) + " 2>&1";
  const int status = std::system(command.c_str());
  for (const auto& file : fs::directory_iterator(out)) {
    if (file.path().filename().string().rfind("cg.out.", 0) != 0) continue;
    std::ifstream in(file.path());
    const std::string trigger = "desc: Trigger: Client Request: ";
    std::string line, name, ir;
    while (std::getline(in, line)) {
      if (line.rfind(trigger, 0) == 0) name = line.substr(trigger.size());
      if (line.rfind("summary: ", 0) == 0) ir = line.substr(9);
    }
    if (!name.empty() && !ir.empty()) counts[name] = std::atof(ir.c_str());
  }
  std::ifstream in(out / "log");
  log.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  in.close();
  fs::remove_all(out);
  return status == 0 && !counts.empty();
#endif
}

}  // namespace

int main(int argc, char** argv) {
  std::string modulePath = ZOVUR_BENCH_MODULE;
  std::string mode = "time";
  std::string rounds = "21";
  std::string calls = "";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--module" && hasValue) {
      modulePath = argv[++i];
    } else if (a == "--rounds" && hasValue) {
      rounds = argv[++i];
    } else if (a == "--calls" && hasValue) {
      calls = argv[++i];
    } else if (a == "--instructions") {
      mode = "instructions";
    } else if (a == "--counted") {
      mode = "counted";
    } else {
      std::fprintf(stderr,
                   "usage: zovur_bench [--module PATH] [--rounds R] [--calls N] [--instructions]\n");
      return 2;
    }
  }
  modulePath = fs::absolute(modulePath).string();
  std::map<std::string, double> counts;
  if (mode == "instructions") {
    if (calls.empty()) calls = "2000";
    std::string log;
    if (!countInstructions(modulePath, calls, counts, log)) {
      std::fprintf(stderr, "zovur_bench: the callgrind run failed:\n%s\n", log.c_str());
      return 1;
    }
  }

  const fs::path folder = makeBenchFolder();
  fs::current_path(folder);

  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  qvlua_attach(L);

  lua_newtable(L);
  const luaL_Reg functions[] = {{"now", now},           {"floorQuery", floorQuery},
                                {"floorQva", floorQva}, {"noop", noop},
                                {"startCount", startCount}, {"stopCount", stopCount},
                                {nullptr, nullptr}};
  for (const luaL_Reg* f = functions; f->name != nullptr; ++f) {
    lua_pushcfunction(L, f->func);
    lua_setfield(L, -2, f->name);
  }
  lua_pushstring(L, mode.c_str());
  lua_setfield(L, -2, "mode");
  lua_pushstring(L, kFloorName);
  lua_setfield(L, -2, "floorName");
  lua_pushnumber(L, std::atof(rounds.c_str()));
  lua_setfield(L, -2, "rounds");
  lua_pushnumber(L, calls.empty() ? 0.0 : std::atof(calls.c_str()));
  lua_setfield(L, -2, "calls");
  lua_newtable(L);  // instructions counted for each case, in --instructions mode
  for (const auto& [name, ir] : counts) {
    lua_pushnumber(L, ir);
    lua_setfield(L, -2, name.c_str());
  }
  lua_setfield(L, -2, "counts");
  lua_setglobal(L, "bench");

  int status = 1;
  const LoaderEntry open = loadModule(modulePath);
  if (open == nullptr) {
    std::fprintf(stderr, "zovur_bench: cannot load %s\n", modulePath.c_str());
  } else {
    open(L);
    QL_register("bench_bridgedFloorQuery", &bridgedFloorQuery);
    status = luaL_loadbuffer(L, kDriver, std::strlen(kDriver), "=driver.lua");
    if (status == 0) status = lua_pcall(L, 0, 0, 0);
    if (status != 0) std::fprintf(stderr, "zovur_bench: %s\n", lua_tostring(L, -1));
  }
  lua_close(L);
  fs::current_path(folder.parent_path());
  std::error_code ec;
  fs::remove_all(folder, ec);
  return status == 0 ? 0 : 1;
}
