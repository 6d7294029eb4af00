// Hosts that load zovur.dll, make it raise its errors through a script and unload it; run
// under Wine by the native build's suite. The module must take nothing from the process that
// it does not give back, and its errors must reach the script whatever the host has used up.
//
//   reload_check MODULE reload CYCLES  load, raise, unload, CYCLES times: the right errors each
//                                      time, the module gone after each unload, and as many TLS
//                                      indexes free at the end as at the start
//   reload_check MODULE tls-taken      every TLS index taken before the module is loaded (its
//                                      errors reach the script, or loading fails cleanly and
//                                      the host goes on), and between loading it and its
//                                      first error (its errors reach the script)
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qvlua_host.h"

// An archive that has nothing, so that the script's lookup binds and answers false.
extern "C" __declspec(dllexport) std::int32_t
    __cdecl QVAGetFile(const char*, char*, std::int32_t*, std::int32_t*) {
  return 0;
}

namespace {

// Returns nothing when every call gave what it must, else what went wrong.
const char* const kScript = R"lua(
  local ok, message = pcall(zovur_exists, "a", "zip")
  if message ~= "Unknown Key: zip" then
    return 'pcall(zovur_exists, "a", "zip") gave ' .. tostring(ok) .. ", " .. tostring(message)
  end
  local key = string.rep("k", 600)
  ok, message = pcall(zovur_getFileInfo, "a", key)
  if message ~= "Unknown Key: " .. key then
    return "a 600-byte key gave " .. tostring(ok) .. ", " .. tostring(message):sub(1, 40)
  end
  ok, message = pcall(zovur_exists, "a", "qva")
  if not ok or message ~= false then
    return 'pcall(zovur_exists, "a", "qva") gave ' .. tostring(ok) .. ", " .. tostring(message)
  end
)lua";

int failures = 0;

void report(bool ok, const std::string& what) {
  std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
  if (!ok) ++failures;
}

std::string errorCode() { return "error " + std::to_string(GetLastError()); }

using LoaderEntry = std::int32_t(QVLUA_CALL*)(ScriptState);

LoaderEntry loaderEntry(HMODULE module) {
  return reinterpret_cast<LoaderEntry>(
      reinterpret_cast<void*>(GetProcAddress(module, "luaopen_zovur")));
}

// Runs the script in a Lua state of its own on the loaded module; returns what went wrong.
std::string runScript(HMODULE module) {
  const LoaderEntry open = loaderEntry(module);
  if (open == nullptr) return "no luaopen_zovur";
  lua_State* const L = luaL_newstate();
  luaL_openlibs(L);
  qvlua_attach(L);
  open(L);
  std::string problem;
  if (luaL_loadstring(L, kScript) != 0 || lua_pcall(L, 0, 1, 0) != 0) {
    problem = std::string("the script raised: ") + lua_tostring(L, -1);
  } else if (lua_isstring(L, -1)) {
    problem = lua_tostring(L, -1);
  }
  lua_close(L);
  return problem;
}

// Loads the module, runs the script and unloads it; returns what went wrong.
std::string cycle(const std::wstring& path, const std::wstring& file) {
  const HMODULE module = LoadLibraryW(path.c_str());
  if (module == nullptr) return "loading failed: " + errorCode();
  const std::string problem = runScript(module);
  FreeLibrary(module);
  if (!problem.empty()) return problem;
  if (GetModuleHandleW(file.c_str()) != nullptr)
    return "the module is still loaded after FreeLibrary";
  return {};
}

// Takes every TLS index the process has left.
std::vector<DWORD> takeEveryIndex() {
  std::vector<DWORD> taken;
  for (DWORD index; (index = TlsAlloc()) != TLS_OUT_OF_INDEXES;) taken.push_back(index);
  return taken;
}

void giveBack(const std::vector<DWORD>& taken) {
  for (const DWORD index : taken) TlsFree(index);
}

std::size_t freeIndexes() {
  const std::vector<DWORD> taken = takeEveryIndex();
  giveBack(taken);
  return taken.size();
}

void reload(const std::wstring& path, const std::wstring& file, long cycles) {
  const std::size_t freeAtStart = freeIndexes();
  std::printf("TLS indexes free at the start: %lu\n", static_cast<unsigned long>(freeAtStart));
  std::size_t freeBefore = freeAtStart;
  long wrong = 0;
  long lossy = 0;
  for (long c = 1; c <= cycles; ++c) {
    const std::string problem = cycle(path, file);
    if (!problem.empty() && ++wrong <= 5)
      report(false, "cycle " + std::to_string(c) + ": " + problem);
    const std::size_t freeAfter = freeIndexes();
    if (freeAfter < freeBefore && ++lossy == 1) {
      report(false, "cycle " + std::to_string(c) + ": " + std::to_string(freeBefore - freeAfter) +
                        " TLS index(es) still taken after the unload");
    }
    freeBefore = freeAfter;
    // Every cycle once the indexes run short, so that a host the module aborts shows where.
    if (c % 100 == 0 || freeAfter < 3) {
      std::printf("cycle %ld: %ld with wrong errors, %ld that kept a TLS index; %lu free\n", c,
                  wrong, lossy, static_cast<unsigned long>(freeAfter));
    }
  }
  const std::size_t freeAtEnd = freeIndexes();
  report(wrong == 0, std::to_string(cycles - wrong) + " of " + std::to_string(cycles) +
                         " cycles gave the right errors and unloaded the module");
  report(freeAtEnd == freeAtStart, "TLS indexes free at the end: " + std::to_string(freeAtEnd) +
                                       " (" + std::to_string(freeAtStart) + " at the start)");
}

void tlsTaken(const std::wstring& path, const std::wstring& file) {
  // Every index taken before the module is loaded.
  std::vector<DWORD> taken = takeEveryIndex();
  std::printf("took every TLS index (%lu), then loaded the module\n",
              static_cast<unsigned long>(taken.size()));
  if (const HMODULE module = LoadLibraryW(path.c_str())) {
    std::printf("it loaded; running the script\n");
    const std::string problem = runScript(module);
    report(problem.empty(),
           "it loaded, and its errors reach the script" + (problem.empty() ? "" : ": " + problem));
    FreeLibrary(module);
  } else {
    report(true, "loading failed cleanly: " + errorCode());
  }
  giveBack(taken);
  const std::string after = cycle(path, file);
  report(after.empty(),
         "with the indexes given back, the host goes on: the module loads, "
         "raises its errors and unloads" +
             (after.empty() ? "" : ": " + after));

  // Every index taken between loading the module and its first error.
  const HMODULE module = LoadLibraryW(path.c_str());
  if (module == nullptr) {
    report(false, "loading failed: " + errorCode());
    return;
  }
  taken = takeEveryIndex();
  std::printf("loaded the module, then took every TLS index left (%lu); running the script\n",
              static_cast<unsigned long>(taken.size()));
  const std::string problem = runScript(module);
  report(problem.empty(), "its errors reach the script" + (problem.empty() ? "" : ": " + problem));
  giveBack(taken);
  FreeLibrary(module);
}

}  // namespace

int main(int argc, char** argv) {
  // Each line as it comes: a host the module aborts still shows how far it got.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  // The bridge's own thread-local state takes its TLS index on first use: before any is counted.
  qvlua_attach(nullptr);
  const std::string mode = argc > 2 ? argv[2] : "";
  if (argc < 3 || (mode == "reload" && argc != 4) || (mode != "reload" && mode != "tls-taken")) {
    std::fprintf(stderr,
                 "usage: reload_check MODULE reload CYCLES | reload_check MODULE tls-taken\n");
    return 2;
  }
  // The module's path from the UTF-16 command line, as the stand-in host takes it: a folder
  // name outside the ANSI code page reaches the loader whole.
  int count = 0;
  wchar_t** const wide = CommandLineToArgvW(GetCommandLineW(), &count);
  wchar_t full[4096];
  wchar_t* fileName = nullptr;
  const bool found = wide != nullptr && count > 1 &&
                     GetFullPathNameW(wide[1], 4096, full, &fileName) != 0 && fileName != nullptr;
  if (wide != nullptr) LocalFree(wide);
  if (!found) {
    std::fprintf(stderr, "reload_check: no such path: %s\n", argv[1]);
    return 2;
  }
  if (mode == "reload") {
    reload(full, fileName, std::atol(argv[3]));
  } else {
    tlsTaken(full, fileName);
  }
  std::printf("%d failed\n", failures);
  return failures == 0 ? 0 : 1;
}
