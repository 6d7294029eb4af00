// qvhost: a stand-in for the host application. It embeds Lua 5.1, serves the two archive
// kinds from index files named on its command line, loads the zovur module through its
// loader entry and runs a Lua script.
//
// Usage: qvhost [--module PATH] [--qva INDEX]... [--qv2 INDEX]... SCRIPT [ARG]...
//
// The parts: archive.cpp (the entry points), index_file.cpp (the --qva and --qv2 files),
// test_hooks.cpp and windows_hooks.cpp (what the test scripts drive), program_os_*.cpp (what
// this program asks of each system).

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "archive.h"
#include "host_lua.h"
#include "index_file.h"
#include "program_os.h"
#include "qvlua_host.h"
#include "test_hooks.h"
#include "thread_hooks.h"
#include "windows_hooks.h"

using namespace host;

namespace {

// qvhost.currentDirectory(): the process's current folder, in host text.
int luaCurrentDirectory(lua_State* L) {
  const std::string path = currentDirectory();
  lua_pushlstring(L, path.data(), path.size());
  return 1;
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
  printError("qvhost: " + why + "\n" + kUsage);
  return 2;
}

int help() {
  std::printf(
      "%s"
      "Runs SCRIPT (\"-\" for standard input) in Lua 5.1 with the zovur module loaded; the\n"
      "script gets ARGs in arg and in ... as the lua interpreter gives them.\n"
      "  --module PATH   the module to load (default: %s beside qvhost)\n"
      "  --qva INDEX     serve the entries of an index file as qva archive entries\n"
      "  --qv2 INDEX     the same for the qv2 archive; both may be given more than once\n"
      "  --              ends the options\n"
      "  -h, --help      print this help and exit\n"
      "Index files: docs/host.md gives their format.\n",
      kUsage, kModuleName);
  return 0;
}

// Reads the options, loading each index file as it comes, up to the script; returns the exit
// status when the host must stop there, or -1 to go on with the script at `scriptIndex`.
int readOptions(const std::vector<std::string>& args, std::string& modulePath,
                std::size_t& scriptIndex) {
  std::size_t i = 1;
  while (i < args.size()) {
    const std::string& option = args[i];
    if (option == "-h" || option == "--help") return help();
    if (option == "--") {
      ++i;
      break;
    }
    if (option.size() < 2 || option[0] != '-') break;  // the script; "-" is standard input
    if (option != "--module" && option != "--qva" && option != "--qv2") {
      return usageError("unknown option " + option);
    }
    if (i + 1 >= args.size()) return usageError(option + " needs a value");
    const std::string& value = args[i + 1];
    i += 2;
    if (option == "--module") {
      modulePath = absolutePath(value);
      continue;
    }
    const std::string error = loadIndex(option == "--qva" ? kQva : kQv2, value);
    if (!error.empty()) {
      printError("qvhost: " + error + "\n");
      return 2;
    }
  }
  if (i >= args.size()) return usageError("no script given");
  scriptIndex = i;
  return -1;
}

// The program's own part of the qvhost table.
const luaL_Reg programFunctions[] = {{"currentDirectory", luaCurrentDirectory}, {nullptr, nullptr}};

// The global qvhost: every part's script functions, the module's path and the platform.
void openHostTable(lua_State* L, const std::string& modulePath) {
  lua_newtable(L);
  const luaL_Reg* const parts[] = {archiveFunctions, programFunctions, testHookFunctions,
                                   threadHookFunctions, windowsHookFunctions};
  for (const luaL_Reg* part : parts) {
    for (const luaL_Reg* f = part; f->name != nullptr; ++f) {
      lua_pushcfunction(L, f->func);
      lua_setfield(L, -2, f->name);
    }
  }
  const std::string path = toHostText(modulePath);
  lua_pushlstring(L, path.data(), path.size());
  lua_setfield(L, -2, "modulePath");
  lua_pushstring(L, kPlatform);
  lua_setfield(L, -2, "platform");
  lua_setglobal(L, "qvhost");
}

// The global arg, as the lua interpreter gives it: the script at 0, its arguments from 1, the
// host and its options at negative indexes.
void setArg(lua_State* L, const std::vector<std::string>& hostArgs, std::size_t scriptIndex) {
  const int script = static_cast<int>(scriptIndex);
  lua_createtable(L, static_cast<int>(hostArgs.size()) - script - 1, script + 1);
  for (std::size_t a = 0; a < hostArgs.size(); ++a) {
    lua_pushlstring(L, hostArgs[a].data(), hostArgs[a].size());
    lua_rawseti(L, -2, static_cast<int>(a) - script);
  }
  lua_setglobal(L, "arg");
}

// Loads the script at `path` as luaL_loadfile does, but opens it as the host opens its own
// paths; "-" is standard input. False, with `error` in UTF-8, when it does not load.
bool loadScript(lua_State* L, const std::string& path, std::string& error) {
  int status = 0;
  if (path == "-") {
    status = luaL_loadfile(L, nullptr);
  } else {
    std::string text;
    int code = 0;
    const ReadFailure failure = readFile(path, text, code);
    if (failure != ReadFailure::none) {
      error = std::string(failure == ReadFailure::open ? "cannot open " : "cannot read ") + path +
              ": " + std::strerror(code);
      return false;
    }
    // A first line starting with '#' is skipped as its line end is kept, so that the line
    // numbers hold; a precompiled chunk may follow it.
    if (!text.empty() && text[0] == '#') {
      const std::size_t end = text.find('\n');
      text.erase(0, end == std::string::npos ? text.size() : end);
      if (text.size() > 1 && text[1] == LUA_SIGNATURE[0]) text.erase(0, 1);
    }
    const std::string chunkName = "@" + toHostText(path);
    status = luaL_loadbuffer(L, text.data(), text.size(), chunkName.c_str());
  }
  if (status == 0) return true;
  const char* message = lua_tostring(L, -1);
  error = message != nullptr ? fromHostText(message) : "(error object is not a string)";
  return false;
}

// Runs the script with its arguments (host text); returns the exit status.
int runScript(lua_State* L, const std::string& script, const std::vector<std::string>& hostArgs,
              std::size_t scriptIndex) {
  lua_pushcfunction(L, traceback);
  std::string error;
  if (!loadScript(L, script, error)) {
    printError("qvhost: " + error + "\n");
    return 1;
  }
  for (std::size_t a = scriptIndex + 1; a < hostArgs.size(); ++a) {
    lua_pushlstring(L, hostArgs[a].data(), hostArgs[a].size());
  }
  const int given = static_cast<int>(hostArgs.size() - scriptIndex - 1);
  if (lua_pcall(L, given, 0, -given - 2) != 0) {
    const char* message = lua_tostring(L, -1);
    printError("qvhost: " +
               (message != nullptr ? fromHostText(message) : "(error object is not a string)") +
               "\n");
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = commandLine(argc, argv);
  std::string modulePath = executableDir() + "/" + kModuleName;
  std::size_t scriptIndex = 0;
  const int stop = readOptions(args, modulePath, scriptIndex);
  if (stop >= 0) return stop;
  std::vector<std::string> hostArgs;
  for (const std::string& a : args) hostArgs.push_back(toHostText(a));

  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  qvlua_attach(L);
  lua_getglobal(L, "tostring");
  lua_setfield(L, LUA_REGISTRYINDEX, kToString);
  attachTestHooks(L);
  openHostTable(L, modulePath);
  setArg(L, hostArgs, scriptIndex);

  std::string error;
  const LoaderEntry open = loadModule(modulePath, error);
  if (open == nullptr) {
    printError("qvhost: " + error + "\n");
    lua_close(L);
    return 2;
  }
  attachThreadHooks(open);
  open(L);
  const int status = runScript(L, args[scriptIndex], hostArgs, scriptIndex);
  lua_close(L);
  return status;
}
