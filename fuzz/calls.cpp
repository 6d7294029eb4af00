// Whole calls: any argument list into zovur_exists and zovur_getFileInfo, through the real
// bridge on Lua 5.1, against archive entries this program serves as the host does. Every
// call must end in exactly the results or the script error that a model of the rules gives.
//
// Input (see corpus/make_seeds.lua): a byte with the function (bit 0) and the argument
// count (bits 1-3, 0 to 4 after mod 5); a byte with the entry count (mod 5) and the
// entries; then the arguments. Entry: a flags byte (bit 0 kind qv2, bit 1 leaves the name
// buffer unwritten, bits 2-3 pick the result), the name asked for, the stored name, value1
// and value2 (4 bytes each, little-endian). Argument: a type byte and its payload. Text:
// a 2-byte little-endian length and the bytes. Missing bytes read as zero.
//
// The program runs in a scratch folder of its own (under $TMPDIR) with a few loose files
// for "raw".

#include <lauxlib.h>
#include <lua.h>
#include <ftw.h>
#include <lualib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "qvlua_host.h"
#include "utf8_model.hpp"

namespace {

constexpr std::size_t kNameBufferSize = 257;
constexpr std::size_t kMaxNameBytes = 256;

struct Entry {
  std::string stored;
  bool writesName = true;
  std::int32_t result = 1;
  std::int32_t value1 = 0;
  std::int32_t value2 = 0;
};
std::map<std::string, Entry> archives[2];

std::int32_t serve(int kind, const char* name, char* nameBuffer, std::int32_t* value1,
                   std::int32_t* value2) {
  const auto found = archives[kind].find(name);
  if (found == archives[kind].end()) return 0;
  const Entry& e = found->second;
  if (e.writesName) {
    // Longer than the buffer: written cut, without a NUL, as a careless host would.
    const std::size_t n = std::min(e.stored.size(), kNameBufferSize);
    std::memcpy(nameBuffer, e.stored.data(), n);
    if (n < kNameBufferSize) nameBuffer[n] = '\0';
  }
  *value1 = e.value1;
  *value2 = e.value2;
  return e.result;
}

// ---- the input ----

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::uint32_t u32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(byte()) << (8 * i);
    return v;
  }
  std::string text() {
    std::size_t n = byte();
    n |= static_cast<std::size_t>(byte()) << 8;
    n = std::min(n, size_ - pos_);
    std::string s(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return s;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// Loose files of the scratch folder, for arguments that name them.
const char* const kLooseNames[] = {
    "present.txt", "a,5,6", "x,y", "caf\xC3\xA9", "dir", "dir/inner,1", "-1,2147483648",
};
const std::string kDeep(200, 'd');
std::string looseName(std::uint8_t pick) {
  constexpr std::size_t kCount = sizeof kLooseNames / sizeof *kLooseNames;
  switch (pick % (kCount + 3)) {
    case kCount: return kDeep + "/" + std::string(55, 'g');      // 256 bytes: fits
    case kCount + 1: return kDeep + "/" + std::string(56, 'h');  // 257 bytes: too long
    case kCount + 2: return kDeep + "/" + std::string(300, 'x');  // beyond a path part
    default: return kLooseNames[pick % (kCount + 3)];
  }
}

// ---- the model ----

const std::string kExistsUsage = "引数が不正です。'zovur_exists(filename[, key])'";
const std::string kGetFileInfoUsage = "引数が不正です。'zovur_getFileInfo(filename[, key])'";

struct Expected {
  bool isError = false;
  std::string message;
  bool found = false;
  std::string name;
  std::int32_t value1 = 0;
  std::int32_t value2 = 0;
};

// A message reaches the script whole up to 4,096 bytes, longer ones cut at a character's end.
Expected error(std::string message) {
  constexpr std::size_t kMessageBytes = 4096;
  if (message.size() > kMessageBytes) {
    std::size_t cut = kMessageBytes;
    while (cut != 0 && (static_cast<unsigned char>(message[cut]) & 0xC0) == 0x80) --cut;
    message.resize(cut);
  }
  Expected e;
  e.isError = true;
  e.message = std::move(message);
  return e;
}

std::string conversionFailure() {
  return std::string("Couldn't convert string: ") + std::strerror(EILSEQ);
}

// The argument's text as the bridge gives it, or false when it has none.
bool bridgeText(lua_State* L, int index, std::string& text) {
  lua_pushvalue(L, index);  // lua_tostring turns a number into a string in place
  const char* s = lua_tostring(L, -1);
  if (s != nullptr) text = s;
  lua_pop(L, 1);
  return s != nullptr;
}

// Argument i lies at index first + i - 1.
Expected model(lua_State* L, int first, bool getFileInfo, int argc) {
  if (argc != 1 && argc != 2) return error(getFileInfo ? kGetFileInfoUsage : kExistsUsage);
  std::string name, key;
  if (!bridgeText(L, first, name)) return error("Access Violation");
  if (!fuzzmodel::isUtf8(name)) return error(conversionFailure());
  std::vector<std::string> keys{"raw", "qva", "qv2"};
  if (argc == 2) {
    if (!bridgeText(L, first + 1, key)) return error("Access Violation");
    if (!fuzzmodel::isUtf8(key)) return error(conversionFailure());
    if (key != "raw" && key != "qva" && key != "qv2") return error("Unknown Key: " + key);
    keys = {key};
  }
  for (const std::string& k : keys) {
    Expected e;
    if (k == "raw") {
      struct stat st;
      if (::stat(name.c_str(), &st) != 0) continue;
      if (name.size() > kMaxNameBytes) return error("File name too long: " + name);
      e.found = true;
      e.name = name;
    } else {
      const auto& archive = archives[k == "qva" ? 0 : 1];
      const auto it = archive.find(name);
      if (it == archive.end() || it->second.result == 0) continue;
      e.found = true;
      if (!getFileInfo) return e;
      const Entry& entry = it->second;
      std::string buffer = entry.writesName ? entry.stored : std::string(kMaxNameBytes, '\xFF');
      buffer = buffer.substr(0, kMaxNameBytes);
      e.name = buffer.substr(0, buffer.find('\0'));
      if (!fuzzmodel::isUtf8(e.name)) return error(conversionFailure());
      e.value1 = entry.value1;
      e.value2 = entry.value2;
    }
    return e;
  }
  return Expected{};
}

// ---- the call ----

void pushArgument(lua_State* L, Reader& in, const std::vector<std::string>& entryNames) {
  const std::uint8_t type = in.byte();
  switch (type % 10) {
    case 0: lua_pushnil(L); break;
    case 1: lua_pushboolean(L, type & 0x10); break;
    case 2: {
      const std::uint64_t bits = static_cast<std::uint64_t>(in.u32()) |
                                 static_cast<std::uint64_t>(in.u32()) << 32;
      double d;
      std::memcpy(&d, &bits, sizeof d);
      lua_pushnumber(L, d);
      break;
    }
    case 3: {
      const std::string s = in.text();
      lua_pushlstring(L, s.data(), s.size());
      break;
    }
    case 4: {
      static const char* const keys[] = {"raw", "qva", "qv2", "RAW", ""};
      lua_pushstring(L, keys[in.byte() % 5]);
      break;
    }
    case 5: {
      const std::string s = looseName(in.byte());
      lua_pushlstring(L, s.data(), s.size());
      break;
    }
    case 6: {
      const std::uint8_t pick = in.byte();
      if (entryNames.empty()) {
        lua_pushstring(L, "");
      } else {
        const std::string& s = entryNames[pick % entryNames.size()];
        lua_pushlstring(L, s.data(), s.size());
      }
      break;
    }
    case 7: lua_newtable(L); break;
    case 8: lua_pushcfunction(L, [](lua_State*) { return 0; }); break;
    default: lua_newuserdata(L, 8); break;
  }
}

void compare(lua_State* L, int status, int base, bool getFileInfo, const Expected& want) {
  if (want.isError) {
    FUZZ_CHECK(status == LUA_ERRRUN, "expected a script error");
    size_t length = 0;
    const char* message = lua_tolstring(L, -1, &length);
    FUZZ_CHECK(message != nullptr && std::string(message, length) == want.message,
               "wrong script error");
    return;
  }
  if (status != 0) {
    std::fprintf(stderr, "unexpected error: %s\n", lua_tostring(L, -1));
    FUZZ_CHECK(false, "expected results, got a script error");
  }
  const int results = lua_gettop(L) - base;
  if (!getFileInfo) {
    FUZZ_CHECK(results == 1 && lua_isboolean(L, -1), "zovur_exists gives one boolean");
    FUZZ_CHECK((lua_toboolean(L, -1) != 0) == want.found, "zovur_exists answer");
    return;
  }
  if (!want.found) {
    FUZZ_CHECK(results == 0, "a missing file gives no results");
    return;
  }
  FUZZ_CHECK(results == 3, "a record gives three results");
  FUZZ_CHECK(lua_type(L, -3) == LUA_TSTRING && lua_type(L, -2) == LUA_TNUMBER &&
                 lua_type(L, -1) == LUA_TNUMBER,
             "a record is a string and two numbers");
  size_t length = 0;
  const char* name = lua_tolstring(L, -3, &length);
  FUZZ_CHECK(std::string(name, length) == want.name, "record name");
  FUZZ_CHECK(lua_tonumber(L, -2) == want.value1, "record value1");
  FUZZ_CHECK(lua_tonumber(L, -1) == want.value2, "record value2");
}

std::string scratchFolder;

void removeScratchFolder() {
  ::nftw(
      scratchFolder.c_str(), [](const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); },
      16, FTW_DEPTH | FTW_PHYS);
}

// Makes the scratch folder and its loose files; the fuzzer's own paths must be absolute.
void enterScratchFolder() {
  const char* tmp = std::getenv("TMPDIR");
  scratchFolder = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/zovur-fuzz-calls.XXXXXX";
  if (::mkdtemp(scratchFolder.data()) == nullptr || ::chdir(scratchFolder.c_str()) != 0) {
    std::perror("scratch folder");
    std::exit(1);
  }
  std::atexit(removeScratchFolder);
  const auto touch = [](const std::string& path) {
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) std::fclose(f);
  };
  for (const char* name : kLooseNames) {
    if (std::string_view(name) == "dir") {
      ::mkdir(name, 0700);
    } else {
      touch(name);
    }
  }
  ::mkdir(kDeep.c_str(), 0700);
  touch(kDeep + "/" + std::string(55, 'g'));
  touch(kDeep + "/" + std::string(56, 'h'));
}

}  // namespace

// The host's archive entry points, found by the module among this program's exports.
extern "C" __attribute__((visibility("default"))) std::int32_t QVAGetFile(
    const char* name, char* nameBuffer, std::int32_t* value1, std::int32_t* value2) {
  return serve(0, name, nameBuffer, value1, value2);
}
extern "C" __attribute__((visibility("default"))) std::int32_t QV2GetFile(
    const char* name, char* nameBuffer, std::int32_t* value1, std::int32_t* value2) {
  return serve(1, name, nameBuffer, value1, value2);
}

// The program leaves the folder it was started in, so relative paths among libFuzzer's
// arguments are made absolute first, and crash inputs still land where it was started.
void absolutePaths(int* argc, char*** argv) {
  static std::vector<std::string> args;
  static std::vector<char*> pointers;
  char* cwd = ::getcwd(nullptr, 0);
  const std::string here = cwd != nullptr ? std::string(cwd) + "/" : "";
  std::free(cwd);
  const auto absolute = [&](std::string_view path) {
    return path.empty() || path[0] == '/' ? std::string(path) : here + std::string(path);
  };
  bool prefixGiven = false;
  for (int i = 0; i < *argc; ++i) {
    std::string arg = (*argv)[i];
    if (i > 0 && arg[0] != '-') arg = absolute(arg);
    for (const std::string_view flag : {"-artifact_prefix=", "-exact_artifact_path=", "-dict="}) {
      if (arg.rfind(flag, 0) == 0) {
        arg = std::string(flag) + absolute(std::string_view(arg).substr(flag.size()));
        prefixGiven |= flag == "-artifact_prefix=";
      }
    }
    args.push_back(arg);
  }
  if (!prefixGiven) args.push_back("-artifact_prefix=" + here);
  for (std::string& arg : args) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  *argc = static_cast<int>(args.size());
  *argv = pointers.data();
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  absolutePaths(argc, argv);
  enterScratchFolder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in(data, size);
  const std::uint8_t head = in.byte();
  const bool getFileInfo = head & 1;
  const int argc = (head >> 1) % 5;

  archives[0].clear();
  archives[1].clear();
  std::vector<std::string> entryNames;
  static const std::int32_t kResults[] = {1, -1, INT_MIN, 0};
  for (int n = in.byte() % 5; n > 0; --n) {
    const std::uint8_t flags = in.byte();
    Entry e;
    e.writesName = (flags & 2) == 0;
    e.result = kResults[(flags >> 2) & 3];
    std::string name = in.text();
    e.stored = in.text();
    e.value1 = static_cast<std::int32_t>(in.u32());
    e.value2 = static_cast<std::int32_t>(in.u32());
    // The name asked for arrives as a C string, so it cannot hold a NUL.
    name = name.substr(0, name.find('\0'));
    entryNames.push_back(name);
    archives[flags & 1][name] = std::move(e);
  }

  lua_State* L = luaL_newstate();
  qvlua_attach(L);
  luaopen_zovur(L);
  lua_getglobal(L, getFileInfo ? "zovur_getFileInfo" : "zovur_exists");
  const int base = lua_gettop(L) - 1;
  for (int i = 0; i < argc; ++i) pushArgument(L, in, entryNames);

  const Expected want = model(L, base + 2, getFileInfo, argc);
  const int status = lua_pcall(L, argc, LUA_MULTRET, 0);
  compare(L, status, base, getFileInfo, want);
  lua_close(L);
  return 0;
}
