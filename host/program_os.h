// What the stand-in host's program asks of the operating system: where it lies, full paths,
// the current folder, and loading the module. One file for each system implements it.
#ifndef QVHOST_PROGRAM_OS_H
#define QVHOST_PROGRAM_OS_H

#include <cstdint>
#include <string>

#include "qvlua.h"

namespace host {

// "zovur.dll" or "zovur.so", the module a host loads when not told another.
extern const char* const kModuleName;
// "windows" or "linux", as qvhost.platform shows it.
extern const char* const kPlatform;

// The folder the host's executable lies in.
std::string executableDir();

// A path the loader opens as given: relative paths are taken from the current folder, never
// searched for on the library path.
std::string absolutePath(const std::string& path);

// The process's current folder, in host text.
std::string currentDirectory();

using LoaderEntry = std::int32_t(QVLUA_CALL*)(ScriptState);

// Loads the module at `path` and finds its loader entry; null, with `error` saying why, when
// either fails.
LoaderEntry loadModule(const std::string& path, std::string& error);

}  // namespace host

#endif
