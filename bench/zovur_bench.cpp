// zovur_bench: times the module's script functions against the bare file query they make, in
// one process, from Lua, the way a script sees them. It is a host of its own: it embeds Lua
// 5.1, lends the module the stand-in bridge, exports a small in-memory archive as QVAGetFile
// and QV2GetFile, and runs the driver (driver.lua, built in) in a small folder of its own.
//
// Usage: zovur_bench [--module PATH] [--rounds R] [--calls N] [--only PATTERN] [--instructions]
//   default        ns per call (median of R interleaved rounds of N calls) and ratios
//   --instructions instructions per call, from a run of itself under callgrind, and what
//                  each case adds over its floor against the goals for three of them

#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>

#include <algorithm>
#include <charconv>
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
  std::string name;    // asked for (UTF-8)
  std::string stored;  // written back into the name buffer (host text)
  std::int32_t value1;
  std::int32_t value2;
};

// Sorted by name, for the binary search; the driver adds the entries with names beyond ASCII.
std::vector<ArchiveEntry> qvaEntries = {
    {"data/maps/field00.bin", "DATA/MAPS/FIELD00.BIN", 1024, 1},
    {"data/maps/field02.bin", "DATA/MAPS/FIELD02.BIN", 4096, 7},
    {"data/maps/field03.bin", "DATA/MAPS/FIELD03.BIN", 8192, 9},
    {"data/sound/bgm01.ogg", "DATA/SOUND/BGM01.OGG", 65536, 2},
    {"data/text/title.txt", "DATA/TEXT/TITLE.TXT", 300, 0},
};
std::vector<ArchiveEntry> qv2Entries = {
    {"data/maps/field04.bin", "DATA/MAPS/FIELD04.BIN", 2048, 3},
    {"data/text/ending.txt", "DATA/TEXT/ENDING.TXT", 512, 4},
};

std::int32_t serve(const std::vector<ArchiveEntry>& entries, const char* name, char* nameBuffer,
                   std::int32_t* value1, std::int32_t* value2) noexcept {
  const auto at = std::lower_bound(
      entries.begin(), entries.end(), name,
      [](const ArchiveEntry& e, const char* n) { return std::strcmp(e.name.c_str(), n) < 0; });
  if (at == entries.end() || std::strcmp(at->name.c_str(), name) != 0) return 0;
  std::memcpy(nameBuffer, at->stored.c_str(), at->stored.size() + 1);
  *value1 = at->value1;
  *value2 = at->value2;
  return 1;
}

}  // namespace

BENCH_EXPORT std::int32_t BENCH_CDECL QVAGetFile(const char* name, char* nameBuffer,
                                                 std::int32_t* value1, std::int32_t* value2) {
  return serve(qvaEntries, name, nameBuffer, value1, value2);
}

BENCH_EXPORT std::int32_t BENCH_CDECL QV2GetFile(const char* name, char* nameBuffer,
                                                 std::int32_t* value1, std::int32_t* value2) {
  return serve(qv2Entries, name, nameBuffer, value1, value2);
}

namespace {

// ---- host text, as the bench's names need it ----

#if defined(_WIN32)
// UTF-8 -> the ANSI code page.
std::string hostOf(const std::string& utf8) {
  std::wstring wide(utf8.size() + 1, L'\0');
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, wide.data(),
                                    static_cast<int>(wide.size()));
  std::string host(2 * static_cast<std::size_t>(n) + 1, '\0');
  const int m = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, host.data(),
                                    static_cast<int>(host.size()), nullptr, nullptr);
  host.resize(m > 0 ? static_cast<std::size_t>(m - 1) : 0);
  return host;
}
int codePage() { return static_cast<int>(GetACP()); }
#else
std::string hostOf(const std::string& utf8) { return utf8; }
int codePage() { return 65001; }
#endif

// ---- the floors: what a host's own C function pays for the same answer ----

// The query the module makes for a loose file, on a name in host text: the wide query on
// Windows, after the name's one conversion (a plain widening for ASCII); access on Linux.
#if defined(_WIN32)
const char* const kFloorName = "GetFileAttributesW";
bool pathExists(const char* name, bool ascii) {
  wchar_t wide[MAX_PATH];
  if (ascii) {
    std::size_t i = 0;
    for (; name[i] != '\0' && i + 1 < MAX_PATH; ++i) wide[i] = static_cast<unsigned char>(name[i]);
    wide[i] = L'\0';
  } else if (MultiByteToWideChar(CP_ACP, 0, name, -1, wide, MAX_PATH) == 0) {
    return false;
  }
  return GetFileAttributesW(wide) != INVALID_FILE_ATTRIBUTES;
}
#else
const char* const kFloorName = "access";
bool pathExists(const char* name, bool) { return ::access(name, F_OK) == 0; }
#endif

int floorQuery(lua_State* L) {
  lua_pushboolean(L, pathExists(lua_tostring(L, 1), true));
  return 1;
}

// The same floor reached the way the module is: registered, called and answered through the
// bridge. What it adds to the floor is the bridge's, not the module's.
std::int32_t QVLUA_CALL bridgedFloorQuery(ScriptState state) {
  QL_pushboolean(state, pathExists(QL_tostring(state, 1), true));
  return 1;
}

int floorQva(lua_State* L) {
  char nameBuffer[257];
  std::int32_t value1 = 0;
  std::int32_t value2 = 0;
  lua_pushboolean(L, QVAGetFile(lua_tostring(L, 1), nameBuffer, &value1, &value2) != 0);
  return 1;
}

// ---- the bare functions: what zovur's script functions cannot do without ----
//
// The same bridge calls, the same query or entry point with a filled name buffer, the record
// text's round trip for a record, and for a name beyond ASCII its conversion calls, once
// each; no frame, no text type, no lookup layer, no check that a call could do without.

bool plainAscii(const char* s, std::size_t n) {
  std::uint64_t any = 0;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s + i, sizeof w);
    any |= w;
  }
  for (; i < n; ++i) any |= static_cast<unsigned char>(s[i]);
  return (any & 0x8080808080808080u) == 0;
}

// Host text beyond ASCII -> UTF-8 at `out` (room for three bytes a host byte); returns its
// size. Linux: the host text is UTF-8 already, and it is taken as it is.
std::size_t hostToUtf8(const char* host, std::size_t size, char* out) {
#if defined(_WIN32)
  (void)size;
  wchar_t wide[257];
  const int n = MultiByteToWideChar(CP_ACP, 0, host, -1, wide, 257);
  char* at = out;
  for (int i = 0; i + 1 < n; ++i) {
    const unsigned cp = wide[i];  // the bench's names are in the BMP
    if (cp < 0x80) {
      *at++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
      *at++ = static_cast<char>(0xC0 | (cp >> 6));
      *at++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      *at++ = static_cast<char>(0xE0 | (cp >> 12));
      *at++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *at++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  *at = '\0';
  return static_cast<std::size_t>(at - out);
#else
  std::memcpy(out, host, size + 1);
  return size;
#endif
}

struct BareCall {
  const char* name;     // host text
  std::size_t size;
  bool ascii;
  const char* asked;    // UTF-8
  char converted[3 * 256 + 1];
  bool qva;
};

void bareArguments(ScriptState state, BareCall& call) {
  const std::int32_t count = QL_gettop(state);
  call.name = QL_tostring(state, 1);
  const char* key = count == 2 ? QL_tostring(state, 2) : "raw";
  call.qva = std::memcmp(key, "qva", 4) == 0;
  call.size = std::strlen(call.name);
  call.ascii = plainAscii(call.name, call.size);
  call.asked = call.name;
  // A loose file's query takes the host text; an archive is asked in UTF-8.
  if (!call.ascii && call.qva && hostToUtf8(call.name, call.size, call.converted) > 0) {
    call.asked = call.converted;
  }
}

bool bareLookup(const BareCall& call, char* nameBuffer, std::int32_t& value1,
                std::int32_t& value2) {
  if (!call.qva) return pathExists(call.name, call.ascii);
  std::memset(nameBuffer, 0xFF, 257);
  value1 = 0;
  value2 = 0;
  return QVAGetFile(call.asked, nameBuffer, &value1, &value2) != 0;
}

std::int32_t QVLUA_CALL bareExists(ScriptState state) {
  BareCall call;
  bareArguments(state, call);
  char nameBuffer[257];
  std::int32_t value1, value2;
  QL_pushboolean(state, bareLookup(call, nameBuffer, value1, value2));
  return 1;
}

std::int32_t QVLUA_CALL bareGetFileInfo(ScriptState state) {
  BareCall call;
  bareArguments(state, call);
  char nameBuffer[257];
  std::int32_t value1 = 0, value2 = 0;
  if (!bareLookup(call, nameBuffer, value1, value2)) return 0;
  // The name given back, in host text and in UTF-8 for the record.
  const char* host = call.name;
  std::size_t hostSize = call.size;
  bool ascii = call.ascii;
  if (call.qva) {
    nameBuffer[256] = '\0';
    host = nameBuffer;
    hostSize = std::strlen(nameBuffer);
    ascii = plainAscii(nameBuffer, hostSize);
  }
  char record[3 * 256 + 25];
  std::size_t nameSize = hostSize;
  if (ascii) {
    std::memcpy(record, host, hostSize);
  } else {
    nameSize = hostToUtf8(host, hostSize, record);
  }
  // The record text's round trip: written, then read from the right.
  char* end = record + nameSize;
  *end++ = ',';
  end = std::to_chars(end, end + 11, value1).ptr;
  *end++ = ',';
  end = std::to_chars(end, end + 11, value2).ptr;
  const char* second = end;
  while (*--second != ',') {
  }
  const char* first = second;
  while (*--first != ',') {
  }
  std::int32_t read1 = 0, read2 = 0;
  std::from_chars(first + 1, second, read1);
  std::from_chars(second + 1, end, read2);
  if (ascii) {
    record[first - record] = '\0';
    host = record;
  }
  QL_pushstring(state, host);
  QL_pushnumber(state, read1);
  QL_pushnumber(state, read2);
  return 3;
}

// ---- what the driver needs of the host ----

// bench.hostText(utf8): the name in host text.
int luaHostText(lua_State* L) {
  const std::string host = hostOf(luaL_checkstring(L, 1));
  lua_pushlstring(L, host.data(), host.size());
  return 1;
}

int luaCodePage(lua_State* L) {
  lua_pushnumber(L, codePage());
  return 1;
}

// bench.convertCalls(name, stored): the conversions a call on a name beyond ASCII needs, once
// each: the name's, and the stored name's when there is one, each the system's conversion
// call and the UTF-8 made from its UTF-16. Linux needs none: host text is UTF-8.
int luaConvertCalls(lua_State* L) {
#if defined(_WIN32)
  char utf8[3 * 256 + 1];
  std::size_t size = 0;
  std::size_t stored = 0;
  const char* const name = lua_tolstring(L, 1, &size);
  const char* const storedName = lua_tolstring(L, 2, &stored);
  std::size_t made = hostToUtf8(name, size, utf8);
  if (stored != 0) made += hostToUtf8(storedName, stored, utf8);
  lua_pushboolean(L, made > 0);
#else
  lua_pushboolean(L, 1);
#endif
  return 1;
}

// bench.touch(utf8): makes an empty file by its UTF-8 name.
int luaTouch(lua_State* L) {
  const std::string name = luaL_checkstring(L, 1);
#if defined(_WIN32)
  std::wstring wide(name.size() + 1, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, name.c_str(), -1, wide.data(), static_cast<int>(wide.size()));
  const HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
#else
  std::ofstream(name, std::ios::binary) << "x";
#endif
  return 0;
}

// bench.addEntry(utf8Name, hostStored, value1, value2): one more qva entry.
int luaAddEntry(lua_State* L) {
  ArchiveEntry entry{luaL_checkstring(L, 1), luaL_checkstring(L, 2),
                     static_cast<std::int32_t>(luaL_checkinteger(L, 3)),
                     static_cast<std::int32_t>(luaL_checkinteger(L, 4))};
  const auto at = std::lower_bound(
      qvaEntries.begin(), qvaEntries.end(), entry,
      [](const ArchiveEntry& a, const ArchiveEntry& b) { return a.name < b.name; });
  qvaEntries.insert(at, entry);
  return 0;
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
  std::string only = "";  // a Lua pattern: only the cases whose id it finds, and their floors
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--module" && hasValue) {
      modulePath = argv[++i];
    } else if (a == "--only" && hasValue) {
      only = argv[++i];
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
                   "usage: zovur_bench [--module PATH] [--rounds R] [--calls N] [--only PATTERN] "
                   "[--instructions]\n");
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
  const luaL_Reg functions[] = {{"now", now},
                                {"floorQuery", floorQuery},
                                {"floorQva", floorQva},
                                {"noop", noop},
                                {"startCount", startCount},
                                {"stopCount", stopCount},
                                {"hostText", luaHostText},
                                {"codePage", luaCodePage},
                                {"touch", luaTouch},
                                {"convertCalls", luaConvertCalls},
                                {"addEntry", luaAddEntry},
                                {nullptr, nullptr}};
  for (const luaL_Reg* f = functions; f->name != nullptr; ++f) {
    lua_pushcfunction(L, f->func);
    lua_setfield(L, -2, f->name);
  }
  lua_pushstring(L, mode.c_str());
  lua_setfield(L, -2, "mode");
  lua_pushstring(L, only.c_str());
  lua_setfield(L, -2, "only");
  lua_pushstring(L, kFloorName);
  lua_setfield(L, -2, "floorName");
#if defined(_WIN32)
  lua_pushstring(L, "windows");
#else
  lua_pushstring(L, "linux");
#endif
  lua_setfield(L, -2, "platform");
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
    QL_register("bench_bareExists", &bareExists);
    QL_register("bench_bareGetFileInfo", &bareGetFileInfo);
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
