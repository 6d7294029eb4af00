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

// A failure text too long for a frame, with the place of the FailureText that raised it and
// the stack that place is on.
struct HeldText {
  const void* place;
  const void* stack;
  std::unique_ptr<char[]> text;
};

// The longer texts one thread holds, found through the thread's slot. Every thread's are
// linked together, so that unloading finds them all; the links change only under the lock,
// which no call takes unless it holds a longer text.
struct ThreadTexts {
  ThreadTexts* prev = nullptr;
  ThreadTexts* next = nullptr;
  std::vector<HeldText> held;
};

ThreadTexts* allThreadTexts = nullptr;
std::atomic<bool> allThreadTextsLocked{false};
bool slotOpen = false;  // set at load, before any call

class ThreadTextsLock {
 public:
  ThreadTextsLock() noexcept {
    while (allThreadTextsLocked.exchange(true, std::memory_order_acquire)) platform::yieldThread();
  }
  ~ThreadTextsLock() { allThreadTextsLocked.store(false, std::memory_order_release); }
  ThreadTextsLock(const ThreadTextsLock&) = delete;
  ThreadTextsLock& operator=(const ThreadTextsLock&) = delete;
};

ThreadTexts* ownThreadTexts() noexcept {
  return static_cast<ThreadTexts*>(platform::threadSlot());
}

// Frees a thread's texts, taken out of its slot already, once no call of it can use them.
void dropThreadTexts(ThreadTexts* texts) noexcept {
  {
    const ThreadTextsLock lock;
    (texts->prev != nullptr ? texts->prev->next : allThreadTexts) = texts->next;
    if (texts->next != nullptr) texts->next->prev = texts->prev;
  }
  delete texts;
  detail::threadsHolding.fetch_sub(1, std::memory_order_relaxed);
}

// The calling thread's texts, made when it holds its first; null when there is no slot.
ThreadTexts* holdingThreadTexts() {
  if (!slotOpen) return nullptr;
  if (ThreadTexts* const own = ownThreadTexts()) return own;
  auto* const texts = new ThreadTexts;
  {
    const ThreadTextsLock lock;
    texts->next = allThreadTexts;
    if (texts->next != nullptr) texts->next->prev = texts;
    allThreadTexts = texts;
  }
  platform::setThreadSlot(texts);
  detail::threadsHolding.fetch_add(1, std::memory_order_relaxed);
  return texts;
}

// The thread-end notice: a thread that ends has no call left to use its texts.
void threadEnded(void* texts) noexcept { dropThreadTexts(static_cast<ThreadTexts*>(texts)); }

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

std::atomic<int> detail::threadsHolding{0};

void FailureText::releaseHeld(const void* limit) {
  ThreadTexts* const texts = ownThreadTexts();
  if (texts == nullptr) return;
  // The stack grows down: a call nested inside another sits lower, so a text held at or
  // below a live FailureText's place, on the same stack, belongs to a call that is gone.
  const void* const stack = platform::currentStack();
  const auto gone = [&](const HeldText& held) {
    return held.stack == stack && !std::less<const void*>()(limit, held.place);
  };
  auto& held = texts->held;
  held.erase(std::remove_if(held.begin(), held.end(), gone), held.end());
  if (!held.empty()) return;
  platform::setThreadSlot(nullptr);
  dropThreadTexts(texts);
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
    ThreadTexts* const texts = holdingThreadTexts();
    if (texts == nullptr) {
      // Without a thread slot nothing can be held: the text is cut to the frame's buffer.
      std::memcpy(inline_, host.data(), kInlineBytes - 1);
      inline_[kInlineBytes - 1] = '\0';
      text_ = inline_;
      return;
    }
    auto text = std::make_unique<char[]>(host.size() + 1);
    std::memcpy(text.get(), host.c_str(), host.size() + 1);
    texts->held.push_back(HeldText{this, platform::currentStack(), std::move(text)});
    text_ = texts->held.back().text.get();
  } catch (const std::bad_alloc&) {
    text_ = kOutOfMemory;
  } catch (const std::exception&) {
    text_ = kUnconvertibleMessage;
  }
}

std::int32_t FailureText::raise(ScriptState state) {
  const std::int32_t result = QL_error(state, text_);
  // QL_error returned: a text held for this call can go now.
  if (detail::threadsHolding.load(std::memory_order_relaxed) != 0) releaseHeld(this);
  return result;
}

namespace {

enum Binding : int { kUnbound, kBinding, kBound };
std::atomic<int> binding{kUnbound};

[[gnu::cold, gnu::noinline]] void bindOnce() {
  int expected = kUnbound;
  if (!binding.compare_exchange_strong(expected, kBinding, std::memory_order_acquire)) {
    // Another thread's first call is binding: the registry is usable once it is done.
    while (binding.load(std::memory_order_acquire) != kBound) platform::yieldThread();
    return;
  }
  // Tried once per process, whatever the outcome.
  struct Done {
    ~Done() { binding.store(kBound, std::memory_order_release); }
  } done;
  void* const executable = platform::openExecutable();
  arc::loadHostEntryPoints(executable);
  platform::closeExecutable(executable);
}

}  // namespace

void ensureHostEntryPoints() {
  if (binding.load(std::memory_order_acquire) != kBound) bindOnce();
}

void openHeldTexts() noexcept { slotOpen = platform::createThreadSlot(&threadEnded); }

void closeHeldTexts(bool allThreads) noexcept {
  if (!slotOpen) return;
  if (allThreads) {
    const ThreadTextsLock lock;
    while (ThreadTexts* const texts = allThreadTexts) {
      allThreadTexts = texts->next;
      delete texts;
    }
    detail::threadsHolding.store(0, std::memory_order_relaxed);
  } else if (ThreadTexts* const own = ownThreadTexts()) {
    // Other threads may still run (at exit they do): what they hold is left to the process.
    dropThreadTexts(own);
  }
  platform::setThreadSlot(nullptr);
  platform::deleteThreadSlot();
  slotOpen = false;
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
