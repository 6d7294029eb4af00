// The program's requests to the operating system, on Windows: every path of its own goes to
// the system in UTF-16, whatever the ANSI code page.

#include "program_os.h"

#include <cwchar>
#include <vector>

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "windows_hooks.h"

namespace host {

const char* const kModuleName = "zovur.dll";
const char* const kPlatform = "windows";

namespace {

std::wstring toWide(const std::string& text, UINT codePage) {
  // Empty text is answered at once, as a zero length makes MultiByteToWideChar fail.
  if (text.empty()) return std::wstring();
  const int size = static_cast<int>(text.size());
  // The first call, with no buffer, returns the UTF-16 length needed; the second fills it. A
  // failing conversion gives an empty result.
  const int n = MultiByteToWideChar(codePage, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(codePage, 0, text.data(), size, wide.data(), n);
  return wide;
}

// `lossy`, when given, is set when a letter had no place in the code page; the conversion is
// then exact or nothing (no best-fit letters).
std::string fromWide(const std::wstring& wide, UINT codePage, bool* lossy = nullptr) {
  if (wide.empty()) return std::string();
  const int size = static_cast<int>(wide.size());
  const DWORD flags = lossy != nullptr ? WC_NO_BEST_FIT_CHARS : 0;
  BOOL usedDefault = FALSE;
  // CP_UTF8 refuses a used-default pointer, so toUtf8, which passes no lossy, must leave it null.
  BOOL* used = lossy != nullptr ? &usedDefault : nullptr;
  const int n = WideCharToMultiByte(codePage, flags, wide.data(), size, nullptr, 0, nullptr, used);
  std::string text(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(codePage, flags, wide.data(), size, text.data(), n, nullptr, used);
  // A conversion that failed outright on non-empty text counts as lossy too.
  if (lossy != nullptr) *lossy = usedDefault != FALSE || (n == 0 && size > 0);
  return text;
}

std::wstring toWide(const std::string& utf8) { return toWide(utf8, CP_UTF8); }
std::string toUtf8(const std::wstring& wide) { return fromWide(wide, CP_UTF8); }

// The system's text for an error code, and the code itself.
std::string systemText(DWORD code) {
  wchar_t* text = nullptr;
  // The system allocates the text and stores its address through the buffer argument, hence the
  // cast of &text; n is its length without the NUL.
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring wide(text != nullptr ? text : L"", text != nullptr ? n : 0);
  if (text != nullptr) LocalFree(text);
  while (!wide.empty() && std::wcschr(L" \r\n", wide.back()) != nullptr) wide.pop_back();
  // With the trailing blanks and line break gone, a text "X.\r\n" for code 5 becomes "X. (error
  // 5)".
  const std::string message = wide.empty() ? "no text for this error" : toUtf8(wide);
  return message + " (error " + std::to_string(code) + ")";
}

// A result of a UTF-16 query that first says the length it needs (with the NUL), then fills.
template <typename Query>
std::wstring askWide(Query query) {
  std::wstring text(MAX_PATH, L'\0');
  for (;;) {
    // The query returns the length written, without the NUL, when it fits, or the length needed,
    // with the NUL, when not: a 300-letter path in 260 slots returns 301, the buffer grows to 301,
    // and the next call returns 300.
    const DWORD n = query(text.data(), static_cast<DWORD>(text.size()));
    if (n == 0) return std::wstring();
    if (n < text.size()) {
      text.resize(n);
      return text;
    }
    text.resize(n);
  }
}

}  // namespace

std::vector<std::string> commandLine(int argc, char** argv) {
  int count = 0;
  // The whole array is one block freed by LocalFree; if parsing fails, argv is taken as ANSI host
  // text instead.
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  if (wide == nullptr) {
    for (int i = 0; i < argc; ++i) args.push_back(fromHostText(argv[i]));
    return args;
  }
  for (int i = 0; i < count; ++i) args.push_back(toUtf8(wide[i]));
  LocalFree(wide);
  return args;
}

std::string executableDir() {
  // The name is cut, not NUL-ended, when it does not fit: ask again with more room.
  std::wstring exe(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
    // GetModuleFileNameW returns the full buffer size when it cut the name; a failure returns 0,
    // giving an empty name and the result ".".
    if (n < exe.size()) {
      exe.resize(n);
      break;
    }
    exe.resize(exe.size() * 2);
  }
  const std::string path = toUtf8(exe);
  const auto slash = path.find_last_of("\\/");
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string absolutePath(const std::string& path) {
  const std::wstring wide = toWide(path);
  // GetFullPathNameW only joins the path with the current folder and does not check that it
  // exists; on failure the path is returned unchanged.
  const std::wstring full = askWide([&](wchar_t* buffer, DWORD size) {
    return GetFullPathNameW(wide.c_str(), size, buffer, nullptr);
  });
  return full.empty() ? path : toUtf8(full);
}

std::FILE* openFile(const std::string& path) { return _wfopen(toWide(path).c_str(), L"rb"); }

bool isFolder(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(toWide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::string toHostText(const std::string& text) {
  const std::wstring wide = toWide(text);
  bool lossy = false;
  std::string exact = fromWide(wide, CP_ACP, &lossy);
  if (!lossy) return exact;
  // Only a path that exists has a short name; it is used only when it converts exactly, and
  // otherwise the text goes through with the code page's best-fit and default letters.
  const std::wstring shortPath = askWide([&](wchar_t* buffer, DWORD size) {
    return GetShortPathNameW(wide.c_str(), buffer, size);
  });
  if (!shortPath.empty()) {
    exact = fromWide(shortPath, CP_ACP, &lossy);
    if (!lossy) return exact;
  }
  return fromWide(wide, CP_ACP);
}

std::string fromHostText(const std::string& text) { return toUtf8(toWide(text, CP_ACP)); }

std::string currentDirectory() {
  const std::wstring wide = askWide([](wchar_t* buffer, DWORD size) {
    return GetCurrentDirectoryW(size, buffer);
  });
  // Through UTF-8 so that toHostText can replace a folder name the ANSI code page cannot hold by
  // its short form.
  return toHostText(toUtf8(wide));
}

LoaderEntry loadModule(const std::string& path, std::string& error) {
  HMODULE module = LoadLibraryW(toWide(path).c_str());
  if (module == nullptr) {
    error = "cannot load " + path + ": " + systemText(GetLastError());
    return nullptr;
  }
  attachWindowsHooks(module);
  // GetProcAddress returns a generic function pointer, cast through void* to the loader entry's
  // type.
  auto entry = reinterpret_cast<LoaderEntry>(
      reinterpret_cast<void*>(GetProcAddress(module, "luaopen_zovur")));
  if (entry == nullptr) error = path + " has no luaopen_zovur: " + systemText(GetLastError());
  return entry;
}

void printError(const std::string& message) {
  const HANDLE stream = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  // GetConsoleMode succeeds only for a console; output redirected to a file or pipe falls through
  // to UTF-8 bytes.
  if (stream != nullptr && stream != INVALID_HANDLE_VALUE && GetConsoleMode(stream, &mode)) {
    // Flushing first keeps text already buffered in the C stream ahead of this message.
    std::fflush(stderr);
    const std::wstring wide = toWide(message);
    DWORD written = 0;
    WriteConsoleW(stream, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  std::fputs(message.c_str(), stderr);
}

}  // namespace host
