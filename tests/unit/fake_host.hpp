// Archive entry points exported by the test program, as a host executable exports them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fakehost {

// Entries answered by QVAGetFile ("qva") and QV2GetFile ("qv2"); `stored` is written into
// the name buffer as given, cut without a NUL when it is longer than the buffer.
void add(const std::string& kind, const std::string& name, const std::string& stored,
         std::int32_t value1, std::int32_t value2);
void reset();
// Runs inside every entry point call before it answers (a host calling back into a script).
void onLookup(std::function<void()> callback);
// "kind:name" for every call since the last reset.
const std::vector<std::string>& calls();
// Calls since the last reset whose name buffer was not all 0xFF or whose values were not 0.
int unpreparedCalls();

}  // namespace fakehost
