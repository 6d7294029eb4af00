// Reads a DLL's version resource the way Windows shows it in the file's properties, and checks
// it against the version the build was given.
// Usage: version_check DLL VERSION   (VERSION as major.minor.patch)
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

int failures = 0;

void check(bool ok, const std::string& what) {
  std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
  if (!ok) ++failures;
}

std::string narrow(const std::wstring& wide) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(n > 0 ? n : 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, text.data(), n, nullptr, nullptr);
  text.resize(text.size() - 1);
  return text;
}

}  // namespace

int main() {
  // The arguments in UTF-16: argv holds them in the ANSI code page, which may not hold the
  // DLL's path.
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr || argc != 3) {
    std::fprintf(stderr, "usage: version_check DLL VERSION\n");
    return 2;
  }
  const std::wstring dll = argv[1];
  const std::string version = narrow(argv[2]);
  unsigned major = 0, minor = 0, patch = 0;
  if (std::sscanf(version.c_str(), "%u.%u.%u", &major, &minor, &patch) != 3) {
    std::fprintf(stderr, "version_check: VERSION is not major.minor.patch: %s\n", version.c_str());
    return 2;
  }

  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(dll.c_str(), &ignored);
  check(size > 0, "the DLL has a version resource");
  if (size == 0) return 1;
  std::string block(size, '\0');
  check(GetFileVersionInfoW(dll.c_str(), 0, size, block.data()) != 0, "it can be read");

  void* value = nullptr;
  UINT length = 0;
  VS_FIXEDFILEINFO* fixed = nullptr;
  if (VerQueryValueW(block.data(), L"\\", &value, &length) && length >= sizeof *fixed) {
    fixed = static_cast<VS_FIXEDFILEINFO*>(value);
  }
  check(fixed != nullptr && fixed->dwSignature == 0xFEEF04BD, "it has the fixed part");
  if (fixed != nullptr) {
    const DWORD high = (major << 16) | minor;
    const DWORD low = patch << 16;
    check(fixed->dwFileVersionMS == high && fixed->dwFileVersionLS == low,
          "the file version's numbers are " + version + ".0");
    check(fixed->dwProductVersionMS == high && fixed->dwProductVersionLS == low,
          "the product version's numbers are " + version + ".0");
    check(fixed->dwFileType == VFT_DLL, "the file type is a DLL");
  }

  // The strings sit under the language and code page that the translation table names.
  std::wstring table;
  if (VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &value, &length) &&
      length >= 4) {
    const auto* pair = static_cast<const WORD*>(value);
    wchar_t name[64];
    std::swprintf(name, 64, L"\\StringFileInfo\\%04x%04x\\", pair[0], pair[1]);
    table = name;
  }
  check(!table.empty(), "a translation names the string table");

  const std::string fourPart = version + ".0";
  const struct {
    const wchar_t* name;
    std::string expected;  // empty: present with any text
  } strings[] = {{L"FileVersion", fourPart},      {L"ProductVersion", fourPart},
                 {L"ProductName", "zovur"},       {L"OriginalFilename", "zovur.dll"},
                 {L"InternalName", "zovur.dll"},  {L"FileDescription", ""}};
  for (const auto& s : strings) {
    std::string got = "<missing>";
    if (VerQueryValueW(block.data(), (table + s.name).c_str(), &value, &length) && length > 0) {
      got = narrow(static_cast<const wchar_t*>(value));
    }
    const bool ok = s.expected.empty() ? got != "<missing>" && !got.empty() : got == s.expected;
    check(ok, narrow(s.name) + " is \"" + got + "\"" +
                  (ok ? "" : ", expected \"" + s.expected + "\""));
  }
  // The resource names no person and no company.
  for (const wchar_t* name : {L"CompanyName", L"LegalCopyright", L"LegalTrademarks"}) {
    const bool present = VerQueryValueW(block.data(), (table + name).c_str(), &value, &length) &&
                         length > 1;
    check(!present, "no " + narrow(name));
  }

  std::printf("%d failed\n", failures);
  return failures == 0 ? 0 : 1;
}
