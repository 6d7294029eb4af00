// The program's requests to the operating system, on Windows.

#include "program_os.h"

#include <cstring>
#include <vector>

#include <windows.h>

#include "windows_hooks.h"

namespace host {

const char* const kModuleName = "zovur.dll";
const char* const kPlatform = "windows";

namespace {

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

}  // namespace

std::string executableDir() {
  std::vector<char> path(32768);
  const DWORD n = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
  std::string exe(path.data(), n);
  const auto slash = exe.find_last_of("\\/");
  return slash == std::string::npos ? "." : exe.substr(0, slash);
}

std::string absolutePath(const std::string& path) {
  const DWORD n = GetFullPathNameA(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::string full(n, '\0');
  const DWORD m = GetFullPathNameA(path.c_str(), n, full.data(), nullptr);
  if (m == 0 || m >= n) return path;
  full.resize(m);
  return full;
}

std::string currentDirectory() {
  std::vector<char> path(GetCurrentDirectoryA(0, nullptr) + 1);
  const DWORD n = GetCurrentDirectoryA(static_cast<DWORD>(path.size()), path.data());
  return std::string(path.data(), n);
}

LoaderEntry loadModule(const std::string& path, std::string& error) {
  HMODULE module = LoadLibraryA(path.c_str());
  if (module == nullptr) {
    error = "cannot load " + path + ": " + systemText(GetLastError());
    return nullptr;
  }
  attachWindowsHooks(module);
  auto entry = reinterpret_cast<LoaderEntry>(
      reinterpret_cast<void*>(GetProcAddress(module, "luaopen_zovur")));
  if (entry == nullptr) error = path + " has no luaopen_zovur: " + systemText(GetLastError());
  return entry;
}

}  // namespace host
