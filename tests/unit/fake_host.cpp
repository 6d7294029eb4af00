/*
 * Answers both host archive entry points from in-memory maps filled by add(), keyed by kind and
 * then by name. Each call is logged as "kind:name" and counted as unprepared unless its name
 * buffer was all 0xFF and both values were 0. serve holds a recursive mutex, so threads can call
 * in at once and the onLookup callback may re-enter an entry point on the same thread.
 */
#include "fake_host.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "arc/file.hpp"

namespace fakehost {
namespace {
struct Entry {
  std::string stored;
  std::int32_t value1, value2;
};
// Outer key is the kind ("qva" or "qv2"), inner key the asked name.
std::map<std::string, std::map<std::string, Entry>> archives;
std::vector<std::string> log;
int unprepared = 0;
std::function<void()> duringLookup;
// Script threads may call in at once.
std::recursive_mutex lock;

std::int32_t serve(const char* kind, const char* name, char* buffer, std::int32_t* v1,
                   std::int32_t* v2) {
  const std::lock_guard<std::recursive_mutex> guard(lock);
  log.push_back(std::string(kind) + ":" + name);
  // Checks the whole buffer, not just its first bytes.
  const bool filled = std::all_of(buffer, buffer + arc::kNameBufferSize,
                                  [](char c) { return c == '\xFF'; });
  // A call is counted once even when both the buffer and the values were off.
  if (!filled || *v1 != 0 || *v2 != 0) ++unprepared;
  if (duringLookup) duringLookup();
  // operator[] adds an empty archive for an unknown kind, which then finds nothing.
  const auto& archive = archives[kind];
  const auto found = archive.find(name);
  // A miss leaves the buffer and values as the caller prepared them.
  if (found == archive.end()) return 0;
  const std::size_t n = std::min(found->second.stored.size(), arc::kNameBufferSize);
  std::memcpy(buffer, found->second.stored.data(), n);
  // A stored name as long as the buffer or longer fills it with no NUL.
  if (n < arc::kNameBufferSize) buffer[n] = '\0';
  *v1 = found->second.value1;
  *v2 = found->second.value2;
  return 1;
}
}  // namespace

void add(const std::string& kind, const std::string& name, const std::string& stored,
         std::int32_t value1, std::int32_t value2) {
  archives[kind][name] = Entry{stored, value1, value2};
}

void reset() {
  archives.clear();
  log.clear();
  unprepared = 0;
  duringLookup = nullptr;
}

void onLookup(std::function<void()> callback) { duringLookup = std::move(callback); }

int unpreparedCalls() { return unprepared; }

const std::vector<std::string>& calls() { return log; }

}  // namespace fakehost

// Exported by name so a symbol lookup in the running program finds them as it would in a host
// executable.
extern "C" __attribute__((visibility("default"))) std::int32_t QVAGetFile(const char* name,
                                                                          char* buffer,
                                                                          std::int32_t* v1,
                                                                          std::int32_t* v2) {
  return fakehost::serve("qva", name, buffer, v1, v2);
}

extern "C" __attribute__((visibility("default"))) std::int32_t QV2GetFile(const char* name,
                                                                          char* buffer,
                                                                          std::int32_t* v1,
                                                                          std::int32_t* v2) {
  return fakehost::serve("qv2", name, buffer, v1, v2);
}
