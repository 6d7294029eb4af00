// The script function frame and the one-time binding, shared by the script functions.
#pragma once

#include <cstdint>

#include "platform/platform.hpp"
#include "qvlua.h"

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

using Body = std::int32_t (*)(ScriptState state);

// Runs `body`; any failure inside it ends as QL_error with the message in host text, and
// the frame returns what QL_error returned (when it returns at all).
std::int32_t runInFrame(ScriptState state, Body body) noexcept;

// Raises `message` (internal text, NUL-terminated) as a script error straight away. Only
// for a body with nothing alive that needs releasing: QL_error may never return.
std::int32_t raiseScriptError(ScriptState state, const char* message) noexcept;

// Binds the source registry to the host executable on the first call; later calls return.
void ensureHostEntryPoints();

}  // namespace qvtrdll
