// The script function frame and the one-time binding, shared by the script functions.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>
#include <string_view>
#include <type_traits>

#include "platform/platform.hpp"
#include "qvlua.h"
#include "qvtr/charset.hpp"

extern "C" {
ZOVUR_EXPORT std::int32_t ZOVUR_CDECL luaopen_zovur(ScriptState state);
ZOVUR_EXPORT std::int32_t ZOVUR_CDECL zovur_exists(ScriptState state);
ZOVUR_EXPORT std::int32_t ZOVUR_CDECL zovur_getFileInfo(ScriptState state);
ZOVUR_EXPORT std::int32_t ZOVUR_CDECL zovur_version(ScriptState state);
}

namespace qvtrdll {

// The project's version, given by the build from CMake's project(VERSION).
inline constexpr const char* kVersion = ZOVUR_VERSION;
inline constexpr const char* kOutOfMemory = "Out of memory";
// Raised when even a failure's message will not convert to host text.
inline constexpr const char* kUnconvertibleMessage = "Error message could not be converted";

namespace detail {
// How many threads hold a longer failure text: while none does, no call looks for its own.
extern std::atomic<int> threadsHolding;
}  // namespace detail

// The host text of the failure a call raises. QL_error may leave without returning, past
// anything that could free storage, so a short text sits in the call's own frame, and a
// longer one is held aside by the calling thread until one of its later calls starts no
// deeper on the same stack (the call that raised it is gone by then), the thread ends, or the
// module is unloaded. Trivially destructible on purpose: a longjmp may abandon it.
class FailureText {
 public:
  // Releases the texts this thread holds for calls that are gone: those at or below this
  // one's place. A call on a thread that holds none reads one number and goes on.
  FailureText() {
    if (detail::threadsHolding.load(std::memory_order_relaxed) != 0) releaseHeld(this);
  }

  // Takes `message` (internal text) as the failure, converted to host text.
  void set(std::string_view message);
  bool failed() const noexcept { return text_ != nullptr; }
  const char* hostText() const noexcept { return text_; }

  // QL_error with the text; returns what QL_error returned, when it returns at all.
  std::int32_t raise(ScriptState state);

 private:
  static void releaseHeld(const void* limit);

  static constexpr std::size_t kInlineBytes = 512;
  char inline_[kInlineBytes];
  const char* text_ = nullptr;
};

// The text a call converts from its name argument. It belongs to the frame, not to the work,
// so that a captured fault, which abandons the work's own frames, cannot leak it.
struct CallTexts {
  qvtr::Text name;
};

namespace detail {

template <class Work>
struct Job {
  Work& work;
  FailureText& failure;
  CallTexts texts;
};

template <class Work>
void runJob(void* context) {
  auto& job = *static_cast<Job<Work>*>(context);
  // Only the module's own failures are caught: anything else is the host's way out (a Lua
  // error thrown by Lua built as C++, LuaJIT's unwinding) and passes untouched.
  try {
    job.work(job.texts);
  } catch (const std::bad_alloc&) {
    job.failure.set(kOutOfMemory);
  } catch (const std::exception& e) {
    job.failure.set(e.what());
  }
}

template <class Work>
void releaseTexts(void* context) {
  static_cast<Job<Work>*>(context)->texts = CallTexts{};
}

}  // namespace detail

// Runs work(texts) with every failure of the module, and every processor fault the platform
// captures, turned into `failure`; true when the work finished. The texts are released
// before it returns, however the work ended. The work calls no QL_ function: a call fetches
// its arguments first and pushes its results (or raises) only after this returns.
template <class Work>
bool runCaptured(FailureText& failure, Work&& work) {
  using W = std::remove_reference_t<Work>;
  detail::Job<W> job{work, failure, {}};
  if constexpr (platform::kCapturesFaults) {
    const char* const fault =
        platform::runCapturingFaults(&detail::runJob<W>, &detail::releaseTexts<W>, &job);
    if (fault != nullptr) failure.set(fault);
  } else {
    detail::runJob<W>(&job);
  }
  return !failure.failed();
}

// Binds the source registry to the host executable on the first call; later calls return.
// Threads whose first calls race all wait for the one binding.
void ensureHostEntryPoints();

// The library entry's share: held texts become possible at load, and at unload every
// thread's are released (`allThreads`) or, where unloading cannot be told from the process's
// exit, only the calling thread's.
void openHeldTexts() noexcept;
void closeHeldTexts(bool allThreads) noexcept;

}  // namespace qvtrdll
