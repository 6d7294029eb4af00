// Test hooks for a host that runs scripts on several threads at once, each thread with a Lua
// state of its own into which the bridge registers the module's functions, as a host with
// several script threads does; and the process's memory, to see that threads leave none behind.

#include "thread_hooks.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "archive.h"
#include "qvlua_host.h"

#if defined(_WIN32)
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>
#else
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#endif

namespace host {
namespace {

#if !defined(_WIN32)
// One heap for every thread, so that memoryInUse counts what each thread allocates.
[[maybe_unused]] const int oneArena = mallopt(M_ARENA_MAX, 1);
#endif

LoaderEntry loaderEntry = nullptr;  // the module's, as the host loaded it

struct Worker {
  // Given before the thread starts.
  int index = 0;
  std::string source;
  std::vector<std::string> args;
  LoaderEntry open = nullptr;
  std::atomic<int>* waiting = nullptr;  // threads not yet at the start line
  // The thread's outcome: empty when its script finished.
  std::string error;
};

void yield() {
#if defined(_WIN32)
  Sleep(0);
#else
  sched_yield();
#endif
}

// One thread's run: its own state, the module registered into it, the script with the
// thread's number and the arguments. All threads make their first call together.
void runWorker(Worker& w) {
  lua_State* L = luaL_newstate();
  if (L == nullptr) {
    w.error = "no Lua state";
    return;
  }
  luaL_openlibs(L);
  qvlua_attach(L);
  w.open(L);
  int status = luaL_loadbuffer(L, w.source.data(), w.source.size(), "=thread");
  if (status == 0) {
    lua_pushinteger(L, w.index);
    for (const std::string& a : w.args) lua_pushlstring(L, a.data(), a.size());
    w.waiting->fetch_sub(1);
    while (w.waiting->load() != 0) yield();
    status = lua_pcall(L, static_cast<int>(w.args.size()) + 1, 0, 0);
  } else {
    w.waiting->fetch_sub(1);
  }
  if (status != 0) {
    const char* message = lua_tostring(L, -1);
    w.error = message != nullptr ? message : "(error object is not a string)";
  }
  lua_close(L);
}

#if defined(_WIN32)
DWORD WINAPI threadMain(void* worker) {
  runWorker(*static_cast<Worker*>(worker));
  return 0;
}
#else
void* threadMain(void* worker) {
  runWorker(*static_cast<Worker*>(worker));
  return nullptr;
}
#endif

// qvhost.runThreads(count, source, ...): runs the Lua chunk `source` on `count` new threads at
// once, each given its thread number (from 1) and the other arguments (strings); returns a
// table with each failed thread's error at its number. The archives' call log is off while
// they run.
int luaRunThreads(lua_State* L) {
  const lua_Integer count = luaL_checkinteger(L, 1);
  luaL_argcheck(L, count >= 1 && count <= 64, 1, "between 1 and 64 threads");
  std::size_t sourceLength;
  const char* const source = luaL_checklstring(L, 2, &sourceLength);
  std::vector<std::string> args;
  for (int i = 3; i <= lua_gettop(L); ++i) args.emplace_back(luaL_checkstring(L, i));
  const LoaderEntry open = loaderEntry;
  if (open == nullptr) return luaL_error(L, "the host has loaded no module");

  std::atomic<int> waiting{static_cast<int>(count)};
  std::vector<Worker> workers(static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < workers.size(); ++i) {
    workers[i].index = static_cast<int>(i) + 1;
    workers[i].source.assign(source, sourceLength);
    workers[i].args = args;
    workers[i].open = open;
    workers[i].waiting = &waiting;
  }
  setCallLog(false);
  std::size_t started = 0;
#if defined(_WIN32)
  std::vector<HANDLE> threads;
  for (Worker& w : workers) {
    const HANDLE thread = CreateThread(nullptr, 0, threadMain, &w, 0, nullptr);
    if (thread == nullptr) break;
    threads.push_back(thread);
    ++started;
  }
  // Threads that never started are not waited for at the start line.
  waiting.fetch_sub(static_cast<int>(workers.size() - started));
  for (const HANDLE thread : threads) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
#else
  std::vector<pthread_t> threads;
  for (Worker& w : workers) {
    pthread_t thread;
    if (pthread_create(&thread, nullptr, threadMain, &w) != 0) break;
    threads.push_back(thread);
    ++started;
  }
  waiting.fetch_sub(static_cast<int>(workers.size() - started));
  for (const pthread_t thread : threads) pthread_join(thread, nullptr);
#endif
  setCallLog(true);
  if (started != workers.size()) return luaL_error(L, "only %d threads started", static_cast<int>(started));

  lua_newtable(L);
  for (const Worker& w : workers) {
    if (w.error.empty()) continue;
    lua_pushlstring(L, w.error.data(), w.error.size());
    lua_rawseti(L, -2, w.index);
  }
  return 1;
}

// qvhost.memoryInUse(): bytes the process holds for its data: the C library's heap in use on
// Linux, the commit charge on Windows (PagefileUsage: Wine leaves PrivateUsage at 0, Windows
// gives both the same).
int luaMemoryInUse(lua_State* L) {
#if defined(_WIN32)
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) {
    return luaL_error(L, "GetProcessMemoryInfo failed (error %d)", static_cast<int>(GetLastError()));
  }
  lua_pushnumber(L, static_cast<lua_Number>(counters.PagefileUsage));
#else
  lua_pushnumber(L, static_cast<lua_Number>(mallinfo2().uordblks));
#endif
  return 1;
}

}  // namespace

void attachThreadHooks(LoaderEntry entry) { loaderEntry = entry; }

const luaL_Reg threadHookFunctions[] = {{"runThreads", luaRunThreads},
                                        {"memoryInUse", luaMemoryInUse},
                                        {nullptr, nullptr}};

}  // namespace host
