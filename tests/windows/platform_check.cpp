// The Windows text and file rules that a script reaches only on some systems or code pages,
// run under Wine: binding to the executable from wherever it lies (the suite also runs a copy
// from a folder whose path is longer than 256 characters), the system's error text, names
// longer than a call's stack room, a lone lead byte at the end of a name, device names with
// superscript digits, and messages cut at a character's end.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "arc/file.hpp"
#include "platform/platform.hpp"
#include "qvtr/charset.hpp"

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

// The forms of a host text, released again; empty UTF-8 when the conversion failed.
struct Converted {
  std::string utf8;
  std::wstring wide;
};
Converted convert(const std::string& host) {
  qvtr::NameRoom room;
  qvtr::Name name;
  Converted out;
  if (!qvtr::fromHostString(host.c_str(), room, name)) {
    out.utf8 = std::string(name.utf8);
    out.wide = name.wide;
  }
  qvtr::release(room);
  return out;
}

bool exists(const std::string& host) {
  qvtr::NameRoom room;
  qvtr::Name name;
  const bool found = !qvtr::fromHostString(host.c_str(), room, name) &&
                     platform::pathExists(name.host.data(), name.wide);
  qvtr::release(room);
  return found;
}

bool touch(const wchar_t* name) {
  const HANDLE file = CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  CloseHandle(file);
  return file != INVALID_HANDLE_VALUE;
}

std::string hostText(const wchar_t* wide) {
  char host[256];
  const int n = WideCharToMultiByte(CP_ACP, 0, wide, -1, host, sizeof host, nullptr, nullptr);
  return n > 0 ? host : "";
}

}  // namespace

// Usage: platform_check [LENGTH]: LENGTH is a length the executable's path must pass.
int main(int argc, char** argv) {
  platform::startup();
  const UINT codePage = GetACP();
  std::printf("code page %u\n", codePage);

  char path[1024];
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  const DWORD least = argc > 1 ? static_cast<DWORD>(std::atoi(argv[1])) : 0;
  check(length > least && length < sizeof path,
        "this executable's path has " + std::to_string(length) + " characters");

  arc::loadHostEntryPoints(platform::openExecutable());
  check(arc::findSource("qva")->getFile == &QVAGetFile,
        "the binding finds the executable's QVAGetFile");
  check(arc::findSource("qv2")->getFile == nullptr, "an entry point it lacks stays empty");

  char text[512];
  const std::size_t size = platform::errorText(ERROR_FILE_NOT_FOUND, text, sizeof text);
  check(size != 0 && size == std::strlen(text) && text[size - 1] != '\n' && text[size - 1] != '\r',
        "the system's text without its line end: \"" + std::string(text) + "\"");
  check(platform::errorText(0x2000FFFF, text, sizeof text) == 0 && text[0] == '\0',
        "no text for a code the system does not know");

  // Longer than a call's stack room: converted on the heap, and asked in full. Windows folds
  // "name\.." away before it looks at the disk.
  const wchar_t* const letter = codePage == 932 ? L"\u30AB" : L"\u00E9";
  std::string longName;
  for (int i = 0; i < 171; ++i) longName += hostText(letter);
  longName += "/..";
  check(exists(longName), "a name of " + std::to_string(longName.size()) + " bytes is asked in full");
  check(!exists(longName + "/missing"), "and a missing one is not found");

  // A name beyond ASCII, found by its host text, and not once it is gone.
  const wchar_t* const wideName = codePage == 932 ? L"\u30AB\u30BF\u30AB\u30CA.txt" : L"caf\u00E9.txt";
  check(touch(wideName), "a non-ASCII file made");
  const std::string hostName = hostText(wideName);
  check(exists(hostName), "it is found by its host text");
  DeleteFileW(wideName);
  check(!exists(hostName), "and not once it is gone");

  // Device names, the superscript digits one to three among their numbers.
  const struct {
    const wchar_t* path;
    bool device;
  } devices[] = {{L"nul", true},          {L"a/NUL.txt", true},       {L"CONIN$", true},
                 {L"com1", true},         {L"COM\u00B9", true},       {L"lpt\u00B2.log", true},
                 {L"d\\COM\u00B3 .x", true}, {L"COM\u2074", false},       {L"COM10", false},
                 {L"auxiliary", false},   {L"con.d/file", true},      {L"icon", false}};
  for (const auto& d : devices) {
    check(platform::namesDevice(d.path) == d.device,
          std::string(d.device ? "a device: " : "no device: ") + hostText(d.path));
  }

  if (codePage == 932) {
    // A lone lead byte at the end is a character of its own: "data\x81" is not "data".
    const Converted lone = convert("data\x81");
    check(lone.wide.size() == 5 && lone.wide.substr(0, 4) == L"data" && lone.wide[4] != 0,
          "a lone lead byte at the end stays a character");
    CreateDirectoryW(L"data", nullptr);
    check(!exists("data\x81"), "and a name ending in one is not the name without it");
    RemoveDirectoryW(L"data");
    const Converted pair = convert("\x83\x4A");
    check(pair.wide == L"\u30AB", "a lead byte with its trail byte is one character");

    // A message is cut at a character's end: two-byte characters into an odd room.
    std::string kana;
    for (int i = 0; i < 10; ++i) kana += "\xE3\x82\xAB";  // U+30AB, two bytes in 932
    char out[16];
    const char* const end = qvtr::toHostString(kana, out, out + 7);
    check(end - out == 6 && std::memcmp(out, "\x83\x4A\x83\x4A\x83\x4A", 6) == 0,
          "a message cut at a character's end");
  }

  std::printf("%d failed\n", failures);
  return failures == 0 ? 0 : 1;
}
