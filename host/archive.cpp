// The archive entry points the module finds among the host's exports, QVAGetFile and
// QV2GetFile, and the entries they serve; a bare host (QVHOST_BARE) exports neither.

#include "archive.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "index_file.h"
#include "test_hooks.h"
#include "windows_hooks.h"
// The public header declares the entry points: their definitions below are checked against it.
#include "zovur.h"

#if defined(_WIN32)
#include <windows.h>
#define QVHOST_EXPORT extern "C" __declspec(dllexport)
#else
#define QVHOST_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace host {
namespace {

struct Entry {
  std::string hostName;  // stored name in host text, as written into the name buffer
  std::int32_t value1;
  std::int32_t value2;
};

const char* const kKindNames[] = {"qva", "qv2"};
std::map<std::string, Entry> archives[2];
std::vector<std::string> calls;  // "kind:name" for each entry point call, oldest first
bool logging = true;

constexpr std::size_t kNameBufferSize = ZOVUR_NAME_BUFFER_SIZE;

#if defined(_WIN32)
// A stored name that is not UTF-8 can only come from a script's qvhost.addEntry: it is host
// text already, written as given, so that tests can hand the module ill-formed names.
std::string utf8ToHost(const std::string& utf8) {
  if (!isUtf8(utf8)) return utf8;
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, wide.data(), n);
  const int m = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string hostText(static_cast<std::size_t>(m), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, hostText.data(), m, nullptr, nullptr);
  hostText.resize(std::strlen(hostText.c_str()));
  return hostText;
}
int codePage() { return static_cast<int>(GetACP()); }
#else
std::string utf8ToHost(const std::string& utf8) { return utf8; }
int codePage() { return 65001; }
#endif

}  // namespace

void addEntry(Kind kind, const std::string& name, const std::string& stored, std::int32_t value1,
              std::int32_t value2) {
  archives[kind][name] = Entry{utf8ToHost(stored), value1, value2};
}

void logCall(std::string line) { calls.push_back(std::move(line)); }

void setCallLog(bool on) { logging = on; }

namespace {

[[maybe_unused]] std::int32_t serve(Kind kind, const char* name, char* nameBuffer,
                                    std::int32_t* value1, std::int32_t* value2) noexcept {
  try {
    if (logging) calls.push_back(std::string(kKindNames[kind]) + ":" + name);
    const auto found = archives[kind].find(name);
    if (found == archives[kind].end()) return 0;
    // A stored name longer than the buffer is written cut, without a NUL, so that the
    // module's own bound is what keeps it in place.
    const std::string& hostName = found->second.hostName;
    const std::size_t n = std::min(hostName.size(), kNameBufferSize);
    std::memcpy(nameBuffer, hostName.data(), n);
    if (n < kNameBufferSize) nameBuffer[n] = '\0';
    *value1 = found->second.value1;
    *value2 = found->second.value2;
    return 1;
  } catch (...) {
    return 0;
  }
}

// ---- the archive's part of the qvhost table that scripts see ----

int luaAddEntry(lua_State* L) {
  const std::string kind = luaL_checkstring(L, 1);
  if (kind != "qva" && kind != "qv2") return luaL_error(L, "unknown archive kind: %s", kind.c_str());
  std::size_t nameLength, storedLength;
  const char* name = luaL_checklstring(L, 2, &nameLength);
  const char* stored = luaL_checklstring(L, 3, &storedLength);
  addEntry(kind == "qva" ? kQva : kQv2, std::string(name, nameLength),
           std::string(stored, storedLength), static_cast<std::int32_t>(luaL_checknumber(L, 4)),
           static_cast<std::int32_t>(luaL_checknumber(L, 5)));
  return 0;
}

int luaClearEntries(lua_State*) {
  archives[kQva].clear();
  archives[kQv2].clear();
  return 0;
}

int luaTakeCalls(lua_State* L) { return takeLog(L, calls); }

int luaCodePage(lua_State* L) {
  lua_pushinteger(L, codePage());
  return 1;
}

}  // namespace

const luaL_Reg archiveFunctions[] = {{"addEntry", luaAddEntry},
                                     {"clearEntries", luaClearEntries},
                                     {"takeCalls", luaTakeCalls},
                                     {"codePage", luaCodePage},
                                     {nullptr, nullptr}};

}  // namespace host

#if !defined(QVHOST_BARE)
// The host's archive entry points, found by the module in the running executable.
QVHOST_EXPORT std::int32_t QVLUA_CALL QVAGetFile(const char* name, char* nameBuffer,
                                                   std::int32_t* value1, std::int32_t* value2) {
  host::callLookupHook(name);
  if (!host::faultNow()) return 0;
  return host::serve(host::kQva, name, nameBuffer, value1, value2);
}

QVHOST_EXPORT std::int32_t QVLUA_CALL QV2GetFile(const char* name, char* nameBuffer,
                                                   std::int32_t* value1, std::int32_t* value2) {
  return host::serve(host::kQv2, name, nameBuffer, value1, value2);
}
#endif
