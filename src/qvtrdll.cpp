#include "qvtrdll.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "arc/file.hpp"
#include "qvtr/result.hpp"

namespace qvtrdll {

namespace {

constexpr const char* kExistsUsage = "引数が不正です。'zovur_exists(filename[, key])'";
constexpr const char* kGetFileInfoUsage = "引数が不正です。'zovur_getFileInfo(filename[, key])'";

// Failure texts too long for a frame, each with the place of the FailureText that raised it.
struct HeldText {
  const void* place;
  std::unique_ptr<char[]> text;
};
std::vector<HeldText> heldTexts;

// A call's arguments as the bridge handed them over: host text, or null for an argument
// without text.
struct Arguments {
  const char* name = nullptr;
  const char* key = nullptr;
  bool keyed = false;
};

Arguments fetchArguments(ScriptState state, std::int32_t count) {
  Arguments args;
  args.name = QL_tostring(state, 1);
  args.keyed = count == 2;
  if (args.keyed) args.key = QL_tostring(state, 2);
  return args;
}

[[noreturn]] void refuseArgumentWithoutText() { throw std::runtime_error("Access Violation"); }

// The name argument as internal text, viewed by the work: converted into the work's `room`,
// or when too long for it held by the frame's `texts`. An argument without text is refused
// the way reading through its null pointer would be.
inline qvtr::Text nameText(const char* host, CallTexts& texts, qvtr::TextRoom& room) {
  if (host == nullptr) refuseArgumentWithoutText();
  qvtr::Text name = qvtr::fromHostString(host, room);
  if (!name.isView()) {
    texts.name = std::move(name);
    name = texts.name.borrowed();
  }
  return name;
}

// The source of a key not held as given, which is converted only to be reported. Cold, so
// that matching a held key stays a short call.
[[gnu::cold]] const arc::FileFuncMap::Entry& sourceForConverted(const char* hostKey) {
  return arc::requireSource(qvtr::fromHostString(hostKey));
}

// The source a key names. The keys are plain ASCII, the same in both forms, so the key is
// matched as the host gave it.
const arc::FileFuncMap::Entry& sourceFor(const char* hostKey) {
  if (hostKey == nullptr) refuseArgumentWithoutText();
  if (const auto* const source = arc::findSource(hostKey)) return *source;
  return sourceForConverted(hostKey);
}

// Raises a wrong argument count's message; nothing has been fetched or converted yet.
std::int32_t raiseUsage(ScriptState state, const char* usage) {
  FailureText failure;
  failure.set(usage);
  return failure.raise(state);
}

// What zovur_getFileInfo pushes, all made before the first push, in storage that needs no
// release.
struct FileRecord {
  bool found = false;
  qvtr::LookupResult lookup;
  const char* name = nullptr;  // host text: inside `lookup`, or else `converted`
  double value1 = 0;
  double value2 = 0;
  char converted[2 * qvtr::kMaxHostNameBytes + 1];  // two bytes at most for each UTF-16 unit
};

void readRecord(FileRecord& record) {
  arc::RecordFields fields;
  if (!arc::readRecordFields(record.lookup.text.view(), fields)) return;
  record.value1 = arc::readInt32(fields.value1);
  record.value2 = arc::readInt32(fields.value2);
  if (record.lookup.text.isPlainAscii()) {
    // The comma after the name becomes its terminator; the values were read already.
    record.lookup.text.data()[fields.name.size()] = '\0';
    record.name = record.lookup.text.data();
  } else if (record.lookup.hostNameConvertsBack) {
    // The name as the source wrote it, which is what converting it back would give.
    record.name = record.lookup.hostName;
  } else {
    // A name read back from the name buffer converts to no more bytes than this.
    if (qvtr::toHostString(fields.name, record.converted, sizeof record.converted) ==
        std::string_view::npos) {
      throw std::length_error("record name too long");
    }
    record.name = record.converted;
  }
  record.found = true;
}

}  // namespace

bool FailureText::holding_ = false;

void FailureText::releaseHeld(const void* limit) {
  // The stack grows down: a call nested inside another sits lower, so a text held at or
  // below a live FailureText's place belongs to a call that is gone.
  const auto gone = [&](const HeldText& held) {
    return !std::less<const void*>()(limit, held.place);
  };
  heldTexts.erase(std::remove_if(heldTexts.begin(), heldTexts.end(), gone), heldTexts.end());
  holding_ = !heldTexts.empty();
}

void FailureText::set(std::string_view message) {
  if (message.size() < kInlineBytes && qvtr::isPlainAscii(message)) {
    std::memcpy(inline_, message.data(), message.size());
    inline_[message.size()] = '\0';
    text_ = inline_;
    return;
  }
  try {
    const std::string host = qvtr::toHostString(message);
    if (host.size() < kInlineBytes) {
      std::memcpy(inline_, host.c_str(), host.size() + 1);
      text_ = inline_;
      return;
    }
    auto text = std::make_unique<char[]>(host.size() + 1);
    std::memcpy(text.get(), host.c_str(), host.size() + 1);
    heldTexts.push_back(HeldText{this, std::move(text)});
    holding_ = true;
    text_ = heldTexts.back().text.get();
  } catch (const std::bad_alloc&) {
    text_ = kOutOfMemory;
  } catch (const std::exception&) {
    text_ = kUnconvertibleMessage;
  }
}

std::int32_t FailureText::raise(ScriptState state) {
  const std::int32_t result = QL_error(state, text_);
  // QL_error returned: a text held for this call can go now.
  if (holding_) releaseHeld(this);
  return result;
}

void ensureHostEntryPoints() {
  static bool bound = false;
  if (bound) return;
  bound = true;  // tried once per process, whatever the outcome

  void* const executable = platform::openExecutable();
  arc::loadHostEntryPoints(executable);
  platform::closeExecutable(executable);
}

}  // namespace qvtrdll

// Every script function has one shape: bind, check the count, fetch the arguments, do the
// work under the capture (which releases all it owned), then push or raise. Only the
// bridge calls may leave without returning, and nothing the call owns is alive at them.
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
  const std::int32_t count = QL_gettop(state);
  if (count != 1 && count != 2) return raiseUsage(state, kExistsUsage);
  const Arguments args = fetchArguments(state, count);

  FailureText failure;
  bool found = false;
  const bool finished = runCaptured(failure, [&](CallTexts& texts) {
    // The name is converted before the key is looked at: a bad key is noticed after it.
    qvtr::TextRoom room;
    const qvtr::Text name = nameText(args.name, texts, room);
    found = args.keyed ? arc::exists(name, sourceFor(args.key)) : arc::exists(name);
  });
  if (!finished) return failure.raise(state);
  QL_pushboolean(state, found ? 1 : 0);
  return 1;
}

std::int32_t zovur_getFileInfo(ScriptState state) {
  using namespace qvtrdll;
  ensureHostEntryPoints();
  const std::int32_t count = QL_gettop(state);
  if (count != 1 && count != 2) return raiseUsage(state, kGetFileInfoUsage);
  const Arguments args = fetchArguments(state, count);

  FailureText failure;
  FileRecord record;
  const bool finished = runCaptured(failure, [&](CallTexts& texts) {
    qvtr::TextRoom room;
    const qvtr::Text name = nameText(args.name, texts, room);
    if (args.keyed) {
      arc::getFileInfo(name, sourceFor(args.key), record.lookup);
    } else {
      arc::getFileInfo(name, record.lookup);
    }
    if (record.lookup.found != 0) readRecord(record);
  });
  if (!finished) return failure.raise(state);
  if (!record.found) return 0;
  QL_pushstring(state, record.name);
  QL_pushnumber(state, record.value1);
  QL_pushnumber(state, record.value2);
  return 3;
}

std::int32_t zovur_version(ScriptState state) {
  // Plain ASCII is the same host text everywhere: nothing to convert, nothing that can fail.
  QL_pushstring(state, qvtrdll::kVersion);
  return 1;
}

}  // extern "C"
