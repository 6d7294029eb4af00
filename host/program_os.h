// What the stand-in host's program asks of the operating system: its command line, where it
// lies, files and folders, loading the module, and printing its messages. One file for each
// system implements it.
//
// The program's own paths and messages are UTF-8 here; Windows takes them in UTF-16 at each
// call, so that a path outside the ANSI code page works. What scripts see is host text.
#ifndef QVHOST_PROGRAM_OS_H
#define QVHOST_PROGRAM_OS_H

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "zovur.h"

namespace host {

// "zovur.dll" or "zovur.so", the module a host loads when not told another.
extern const char* const kModuleName;
// "windows" or "linux", as qvhost.platform shows it.
extern const char* const kPlatform;

// The command line in UTF-8, the program's name first (Windows reads it in UTF-16 and does
// not use argv, which the ANSI code page may have changed).
std::vector<std::string> commandLine(int argc, char** argv);

// The folder the host's executable lies in.
std::string executableDir();

// A path the loader opens as given: relative paths are taken from the current folder, never
// searched for on the library path.
std::string absolutePath(const std::string& path);

// Opens a file to read its bytes; null, with errno set, when it cannot.
std::FILE* openFile(const std::string& path);

// True when `path` names a folder.
bool isFolder(const std::string& path);

// Where reading a whole file stopped: nowhere, at opening it, or while reading it.
enum class ReadFailure { none, open, read };

// Appends the bytes of the file at `path` to `text`; on failure `error` is errno's code.
inline ReadFailure readFile(const std::string& path, std::string& text, int& error) {
  std::FILE* file = openFile(path);
  if (file == nullptr) {
    error = errno;
    return ReadFailure::open;
  }
  char block[4096];
  std::size_t n;
  while ((n = std::fread(block, 1, sizeof block, file)) > 0) text.append(block, n);
  const bool failed = std::ferror(file) != 0;
  error = errno;
  std::fclose(file);
  return failed ? ReadFailure::read : ReadFailure::none;
}

// A path or argument as host text, for scripts. On Windows, a path that names something on
// disk and holds a letter outside the ANSI code page becomes its short form, which the ANSI
// calls open; any other text is converted as the system converts a command line.
std::string toHostText(const std::string& text);

// Host text (a script's error, say) in UTF-8, for printing.
std::string fromHostText(const std::string& text);

// The process's current folder, as host text (with toHostText's short form).
std::string currentDirectory();

using LoaderEntry = std::int32_t(QVLUA_CALL*)(ScriptState);

// Loads the module at `path` and finds its loader entry; null, with `error` saying why, when
// either fails.
LoaderEntry loadModule(const std::string& path, std::string& error);

// Prints a UTF-8 message on standard error: on a Windows console in its own letters, and
// elsewhere as UTF-8, so that the system's messages stay readable in any code page.
void printError(const std::string& message);

}  // namespace host

#endif
