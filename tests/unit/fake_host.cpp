#include "fake_host.hpp"

#include <algorithm>
#include <cstring>
#include <map>

#include "platform/platform.hpp"

namespace fakehost {
namespace {
struct Entry {
  std::string stored;
  std::int32_t value1, value2;
};
std::map<std::string, std::map<std::string, Entry>> archives;
std::vector<std::string> log;
int unprepared = 0;
std::function<void()> duringLookup;

std::int32_t serve(const char* kind, const char* name, char* buffer, std::int32_t* v1,
                   std::int32_t* v2) {
  log.push_back(std::string(kind) + ":" + name);
  const bool filled = std::all_of(buffer, buffer + 257, [](char c) { return c == '\xFF'; });
  if (!filled || *v1 != 0 || *v2 != 0) ++unprepared;
  if (duringLookup) duringLookup();
  const auto& archive = archives[kind];
  const auto found = archive.find(name);
  if (found == archive.end()) return 0;
  const std::size_t n = std::min<std::size_t>(found->second.stored.size(), 257);
  std::memcpy(buffer, found->second.stored.data(), n);
  if (n < 257) buffer[n] = '\0';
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

extern "C" ZOVUR_EXPORT std::int32_t ZOVUR_CDECL QVAGetFile(const char* name, char* buffer,
                                                            std::int32_t* v1, std::int32_t* v2) {
  return fakehost::serve("qva", name, buffer, v1, v2);
}

extern "C" ZOVUR_EXPORT std::int32_t ZOVUR_CDECL QV2GetFile(const char* name, char* buffer,
                                                            std::int32_t* v1, std::int32_t* v2) {
  return fakehost::serve("qv2", name, buffer, v1, v2);
}
