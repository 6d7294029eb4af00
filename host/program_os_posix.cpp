// The program's requests to the operating system, on Linux, where paths and host text are
// the bytes given.

#include "program_os.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host {

const char* const kModuleName = "zovur.so";
const char* const kPlatform = "linux";

namespace {

// dlerror() names the file first; the caller names it already.
std::string systemText(const std::string& path) {
  const char* text = dlerror();
  std::string message = text != nullptr ? text : "unknown error";
  // dlerror() also clears the error it reports. With path "/a/zovur.so", a message "/a/zovur.so:
  // cannot open shared object file" loses its first 13 bytes and keeps "cannot open shared object
  // file".
  if (message.compare(0, path.size() + 2, path + ": ") == 0) message.erase(0, path.size() + 2);
  return message;
}

}  // namespace

std::vector<std::string> commandLine(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

std::string executableDir() {
  std::vector<char> path(4096);
  // readlink does not end the name with a NUL and returns -1 on failure, so n gives the length; on
  // failure exe is empty and the result is ".".
  const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
  std::string exe(path.data(), n > 0 ? static_cast<std::size_t>(n) : 0);
  const auto slash = exe.find_last_of('/');
  return slash == std::string::npos ? "." : exe.substr(0, slash);
}

std::string absolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::vector<char> cwd(4096);
  // Only ERANGE, a buffer too small, is retried with double the room; any other failure keeps the
  // path relative, with a slash so that dlopen opens it as given.
  while (getcwd(cwd.data(), cwd.size()) == nullptr) {
    if (errno != ERANGE) return "./" + path;
    cwd.resize(cwd.size() * 2);
  }
  return std::string(cwd.data()) + "/" + path;
}

std::FILE* openFile(const std::string& path) { return std::fopen(path.c_str(), "rb"); }

bool isFolder(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string toHostText(const std::string& text) { return text; }

std::string fromHostText(const std::string& text) { return text; }

std::string currentDirectory() {
  std::vector<char> path(4096);
  const std::size_t n = getcwd(path.data(), path.size()) != nullptr ? std::strlen(path.data()) : 0;
  return std::string(path.data(), n);
}

LoaderEntry loadModule(const std::string& path, std::string& error) {
  // RTLD_NOW resolves every symbol at load, so a missing one fails here; RTLD_LOCAL keeps the
  // module's symbols from libraries loaded later.
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    error = "cannot load " + path + ": " + systemText(path);
    return nullptr;
  }
  // Clears any earlier error, so that the dlerror() in systemText speaks of dlsym alone.
  dlerror();
  LoaderEntry entry;
  void* symbol = dlsym(module, "luaopen_zovur");
  // dlsym returns an object pointer; its bytes are copied into the function pointer.
  std::memcpy(&entry, &symbol, sizeof entry);
  if (entry == nullptr) error = path + " has no luaopen_zovur: " + systemText(path);
  return entry;
}

void printError(const std::string& message) { std::fputs(message.c_str(), stderr); }

}  // namespace host
