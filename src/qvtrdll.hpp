// The script function frame and the one-time binding, shared by the script functions.
#pragma once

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

// The host text of the failure a call raises. QL_error may leave without returning, past
// anything that could free storage, so a short text sits in the call's own frame, and a
// longer one is held aside until a later call starts no deeper on the stack (the call that
// raised it is gone by then) or the module is unloaded. Trivially destructible on purpose:
// a longjmp may abandon it.
class FailureText {
 public:
  // Releases the texts held for calls that are gone: those at or below this one's place.
  FailureText() {
    if (holding_) releaseHeld(this);
  }

  // Takes `message` (internal text) as the failure, converted to host text.
  void set(std::string_view message);
  bool failed() const noexcept { return text_ != nullptr; }
  const char* hostText() const noexcept { return text_; }

  // QL_error with the text; returns what QL_error returned, when it returns at all.
  std::int32_t raise(ScriptState state);

 private:
  static void releaseHeld(const void* limit);

  static bool holding_;  // whether any longer text is held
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
void ensureHostEntryPoints();

}  // namespace qvtrdll
