#include "qvtrdll.hpp"

#include <csetjmp>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>

#include "arc/file.hpp"
#include "qvtr/charset.hpp"
#include "qvtr/result.hpp"

namespace qvtrdll {

namespace {

constexpr const char* kExistsUsage = "引数が不正です。'zovur_exists(filename[, key])'";
constexpr const char* kGetFileInfoUsage = "引数が不正です。'zovur_getFileInfo(filename[, key])'";

// Host text of the message being raised. It lives in the module, not on the stack,
// because QL_error may leave the frame by longjmp and nothing there may need releasing.
std::string hostMessage;

const char* holdForHost(const char* message) noexcept {
  try {
    hostMessage = qvtr::toHostString(message);
    return hostMessage.c_str();
  } catch (...) {
    return kUnconvertibleMessage;
  }
}

// The record of the latest zovur_getFileInfo; its text keeps its storage, so a record needs
// no allocation once one of its length has been made.
qvtr::LookupResult lastRecord;

// The argument at `index` as internal text; an argument without text is refused the way
// reading through its null pointer would be.
qvtr::Text argumentText(ScriptState state, std::int32_t index) {
  const char* host = QL_tostring(state, index);
  if (host == nullptr) throw std::runtime_error("Access Violation");
  return qvtr::fromHostString(host);
}

// Pushes internal text whose byte after `text` is NUL, converting only when it must.
void pushText(ScriptState state, std::string_view text) {
  if (qvtr::isPlainAscii(text)) {
    QL_pushstring(state, text.data());
    return;
  }
  const std::string host = qvtr::toHostString(text);
  QL_pushstring(state, host.c_str());
}

std::int32_t existsBody(ScriptState state) {
  ensureHostEntryPoints();
  const std::int32_t count = QL_gettop(state);
  if (count != 1 && count != 2) return raiseScriptError(state, kExistsUsage);

  const qvtr::Text name = argumentText(state, 1);
  bool found;
  if (count == 1) {
    found = arc::exists(name);
  } else {
    const qvtr::Text key = argumentText(state, 2);
    found = arc::exists(name, key);
  }
  QL_pushboolean(state, found ? 1 : 0);
  return 1;
}

std::int32_t getFileInfoBody(ScriptState state) {
  ensureHostEntryPoints();
  const std::int32_t count = QL_gettop(state);
  if (count != 1 && count != 2) return raiseScriptError(state, kGetFileInfoUsage);

  const qvtr::Text name = argumentText(state, 1);
  qvtr::LookupResult& result = lastRecord;
  if (count == 1) {
    arc::getFileInfo(name, result);
  } else {
    const qvtr::Text key = argumentText(state, 2);
    arc::getFileInfo(name, key, result);
  }
  if (result.found == 0) return 0;

  arc::RecordFields fields;
  if (!arc::readRecordFields(result.text, fields)) return 0;
  // The comma after the name becomes its terminator; the values lie beyond it.
  result.text[fields.name.size()] = '\0';
  pushText(state, fields.name);
  QL_pushnumber(state, arc::readInt32(fields.value1));
  QL_pushnumber(state, arc::readInt32(fields.value2));
  return 3;
}

std::int32_t versionBody(ScriptState state) {
  pushText(state, kVersion);
  return 1;
}

// Runs `body`, putting its result count in `results`; returns null, or the host text of the
// failure it raised once its catch block has closed.
const char* runCaught(ScriptState state, Body body, std::int32_t& results) noexcept {
  try {
    results = body(state);
    return nullptr;
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  } catch (const std::exception& e) {
    return holdForHost(e.what());
  } catch (...) {
    return holdForHost("Unknown failure");
  }
}

}  // namespace

std::int32_t raiseScriptError(ScriptState state, const char* message) noexcept {
  const char* host = holdForHost(message);
  platform::disarmFaultTrap();
  return QL_error(state, host);
}

std::int32_t runInFrame(ScriptState state, Body body) noexcept {
  std::int32_t results = 0;
  const char* volatile message = nullptr;
  if constexpr (platform::kCapturesFaults) {
    platform::FaultTrap trap;
    if (setjmp(trap.where) == 0) {
      platform::armFaultTrap(&trap);
      message = runCaught(state, body, results);
    } else {
      message = holdForHost(trap.text);
    }
    platform::disarmFaultTrap();
  } else {
    message = runCaught(state, body, results);
  }
  if (message == nullptr) return results;
  // The failure is gone with its catch block; QL_error may now longjmp past this frame.
  return QL_error(state, message);
}

void ensureHostEntryPoints() {
  static bool bound = false;
  if (bound) return;
  bound = true;  // tried once per process, whatever the outcome

  struct Executable {
    void* handle = platform::openExecutable();
    ~Executable() { platform::closeExecutable(handle); }
  } executable;
  arc::loadHostEntryPoints(executable.handle);
}

}  // namespace qvtrdll

extern "C" {

std::int32_t luaopen_zovur(ScriptState) {
  QL_register("zovur_exists", &zovur_exists);
  QL_register("zovur_getFileInfo", &zovur_getFileInfo);
  QL_register("zovur_version", &zovur_version);
  return 0;
}

std::int32_t zovur_exists(ScriptState state) {
  return qvtrdll::runInFrame(state, &qvtrdll::existsBody);
}

std::int32_t zovur_getFileInfo(ScriptState state) {
  return qvtrdll::runInFrame(state, &qvtrdll::getFileInfoBody);
}

std::int32_t zovur_version(ScriptState state) {
  return qvtrdll::runInFrame(state, &qvtrdll::versionBody);
}

}  // extern "C"
