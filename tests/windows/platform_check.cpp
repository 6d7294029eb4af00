// The Windows platform operations that no script can reach, run under Wine: binding to the
// executable from wherever it lies (the suite also runs a copy from a folder whose path is
// longer than 256 characters), the system's error text, and the wide query's long-name path.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "arc/file.hpp"
#include "platform/platform.hpp"
#include "qvtrdll.hpp"

extern "C" __declspec(dllexport) std::int32_t
    __cdecl QVAGetFile(const char*, char*, std::int32_t*, std::int32_t*) {
  return 0;
}

namespace {

int failures = 0;

void check(bool ok, const std::string& what) {
  std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
  if (!ok) ++failures;
}

}  // namespace

// Usage: platform_check [LENGTH]: LENGTH is a length the executable's path must pass.
int main(int argc, char** argv) {
  char path[1024];
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  const DWORD least = argc > 1 ? static_cast<DWORD>(std::atoi(argv[1])) : 0;
  check(length > least && length < sizeof path,
        "this executable's path has " + std::to_string(length) + " characters");

  qvtrdll::ensureHostEntryPoints();
  const auto& funcs = arc::getFileFuncs();
  check(funcs.size() == 3, "the registry holds three sources");
  check(funcs.count("qva") == 1 && funcs.at("qva") == &QVAGetFile,
        "the binding finds the executable's QVAGetFile");
  check(funcs.count("qv2") == 1 && funcs.at("qv2") == nullptr,
        "an entry point the executable lacks stays empty");

  const std::string notFound = platform::errorText(ERROR_FILE_NOT_FOUND);
  check(!notFound.empty() && notFound.back() != '\n' && notFound.back() != '\r',
        "the system's text without its line end: \"" + notFound + "\"");
  check(platform::errorText(0x2000FFFF).empty(), "no text for a code the system does not know");

  // More UTF-8 bytes than the stack buffer holds, fewer UTF-16 units than a path may have;
  // Windows folds "name\.." away before it looks at the disk.
  std::string longName;
  for (int i = 0; i < 171; ++i) longName += "\xE3\x82\xAB";  // U+30AB, 3 bytes, 1 unit
  longName += "/..";
  check(platform::pathExistsWide(longName.c_str()),
        "a name of " + std::to_string(longName.size()) + " UTF-8 bytes is asked in full");
  check(!platform::pathExistsWide((longName + "/missing").c_str()),
        "and a missing one is not found");

  // The ANSI query, for systems before NT: a name in the code page, made through the wide API.
  const wchar_t* const wideName =
      GetACP() == 932 ? L"\u30AB\u30BF\u30AB\u30CA.txt" : L"caf\u00E9.txt";
  const HANDLE file = CreateFileW(wideName, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  check(file != INVALID_HANDLE_VALUE, "a non-ASCII file made");
  CloseHandle(file);
  char hostName[64];
  check(platform::wideToHost(wideName, hostName, sizeof hostName) > 0 &&
            platform::pathExistsHost(hostName),
        "the ANSI query finds it by its host text");
  DeleteFileW(wideName);
  check(!platform::pathExistsHost(hostName), "and not once it is gone");

  std::printf("%d failed\n", failures);
  return failures == 0 ? 0 : 1;
}
