// The script functions, the frame they run in, the loader entry and the one-time binding.
#include <atomic>
#include <cstdint>

#include "arc/file.hpp"
#include "platform/platform.hpp"
#include "qvtr/charset.hpp"
#include "zovur.h"

namespace qvtrdll {

namespace {

constexpr const char* kExistsUsage = "引数が不正です。'zovur_exists(filename[, key])'";
constexpr const char* kGetFileInfoUsage = "引数が不正です。'zovur_getFileInfo(filename[, key])'";

// The most bytes of host text a failure's message reaches the script with.
constexpr std::size_t kMessageBytes = 4096;

std::atomic<bool> bound{false};

void bindHostEntryPoints() noexcept {
  void* const executable = platform::openExecutable();
  arc::loadHostEntryPoints(executable);
  platform::closeExecutable(executable);
  bound.store(true, std::memory_order_release);
}

// Binds the registry to the host executable on the first query, once, whatever its outcome.
void ensureHostEntryPoints() noexcept {
  if (!bound.load(std::memory_order_acquire)) platform::callOnce(&bindHostEntryPoints);
}

// Everything one call uses, in the call's own frame. Nothing in it needs releasing at a QL_
// call, which may leave without returning: the room is released before any.
struct Call {
  const char* hostName;  // the arguments as the bridge gave them; null: no text
  const char* hostKey;
  bool keyed;
  qvtr::NameRoom room;
  qvtr::Name name;
  const arc::Source* source;  // the keyed source; null for a search
  bool found;
  qvtr::LookupResult lookup;
  arc::Record record;
  qvtr::Failure failure;
};

// Fetches the arguments; false when their count is wrong.
bool fetchArguments(ScriptState state, Call& call) {
  const std::int32_t count = QL_gettop(state);
  if (count != 1 && count != 2) return false;
  call.hostName = QL_tostring(state, 1);
  call.keyed = count == 2;
  call.hostKey = call.keyed ? QL_tostring(state, 2) : nullptr;
  return true;
}

void releaseRoom(void* context) { qvtr::release(static_cast<Call*>(context)->room); }

// Raises `failure` through QL_error, its message made in this frame's own room (kept out of
// the script functions' frames, which then stay under a page and need no stack probe) while
// the texts its subject views are still there, then the call's room released.
[[gnu::noinline]] std::int32_t raise(ScriptState state, Call& call, qvtr::Failure failure) {
  char message[kMessageBytes + 1];
  char* const end = message + kMessageBytes;
  *qvtr::toHostString(failure.subject, qvtr::toHostString(failure.text, message, end), end) =
      '\0';
  releaseRoom(&call);
  return QL_error(state, message);
}

// The name, then the key: a bad key is noticed after the name converted.
inline qvtr::Failure convertArguments(Call& call) noexcept {
  // An argument without text is refused the way reading through its null pointer would be.
  call.source = nullptr;
  if (call.hostName == nullptr) return {"Access Violation"};
  if (qvtr::Failure failure = qvtr::fromHostString(call.hostName, call.room, call.name)) {
    return failure;
  }
  if (!call.keyed) return {};
  if (call.hostKey == nullptr) return {"Access Violation"};
  // The keys are plain ASCII, the same in both forms: a key is matched as the host gave it
  // (converting it first costs about 70 of the 880 instructions of a keyed call, 8%) and
  // converted only to be reported.
  call.source = arc::findSource(call.hostKey);
  if (call.source != nullptr) return {};
  // The name is done with: its room takes the key.
  qvtr::release(call.room);
  qvtr::Name key;
  if (qvtr::Failure failure = qvtr::fromHostString(call.hostKey, call.room, key)) return failure;
  return {"Unknown Key: ", key.utf8.data()};
}

qvtr::Failure findFile(Call& call) noexcept {
  if (qvtr::Failure failure = convertArguments(call)) return failure;
  return call.source != nullptr ? arc::exists(call.name, *call.source, call.found)
                                : arc::exists(call.name, call.found);
}

qvtr::Failure readFileInfo(Call& call) noexcept {
  if (qvtr::Failure failure = convertArguments(call)) return failure;
  qvtr::Failure failure = call.source != nullptr
                              ? arc::getFileInfo(call.name, *call.source, call.lookup)
                              : arc::getFileInfo(call.name, call.lookup);
  if (failure || call.lookup.found == 0) return failure;
  return arc::readRecord(call.lookup.text, call.lookup.size, call.record);
}

// The work of each script function as the capture runs it.
template <qvtr::Failure (*work)(Call&)>
void runWork(void* context) {
  auto& call = *static_cast<Call*>(context);
  call.failure = work(call);
}

// Runs the call's work with processor faults captured; false, with `call.failure` set, when
// it failed.
template <qvtr::Failure (*work)(Call&)>
bool runCaptured(Call& call) noexcept {
  if (const char* const fault = platform::runCapturingFaults(&runWork<work>, &releaseRoom, &call)) {
    call.failure = {fault};
  }
  return !call.failure;
}

}  // namespace

}  // namespace qvtrdll

// Every script function has one shape: bind, check the count, fetch the arguments, work under
// the capture, release the room, then push or raise. Only the bridge calls may leave without
// returning, and nothing the call owns is alive at them.
extern "C" {

std::int32_t luaopen_zovur(ScriptState) {
  QL_register("zovur_exists", &zovur_exists);
  QL_register("zovur_getFileInfo", &zovur_getFileInfo);
  QL_register("zovur_version", &zovur_version);
  return 0;
}

std::int32_t zovur_exists(ScriptState state) {
  using namespace qvtrdll;
  ensureHostEntryPoints();
  Call call;
  if (!fetchArguments(state, call)) return raise(state, call, {kExistsUsage});
  if (!runCaptured<findFile>(call)) return raise(state, call, call.failure);
  qvtr::release(call.room);
  QL_pushboolean(state, call.found ? 1 : 0);
  return 1;
}

std::int32_t zovur_getFileInfo(ScriptState state) {
  using namespace qvtrdll;
  ensureHostEntryPoints();
  Call call;
  if (!fetchArguments(state, call)) return raise(state, call, {kGetFileInfoUsage});
  if (!runCaptured<readFileInfo>(call)) return raise(state, call, call.failure);
  qvtr::release(call.room);
  if (call.lookup.found == 0 || !call.record.complete) return 0;
  QL_pushstring(state, call.record.name);
  QL_pushnumber(state, call.record.value1);
  QL_pushnumber(state, call.record.value2);
  return 3;
}

std::int32_t zovur_version(ScriptState state) {
  // Plain ASCII is the same host text everywhere: nothing to convert, nothing that can fail.
  QL_pushstring(state, ZOVUR_VERSION);
  return 1;
}

}  // extern "C"
