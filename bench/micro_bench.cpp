// Google Benchmark for the pieces inside one call: record text, integer reader, host text,
// and the loose-file lookups next to the bare access they make.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "arc/file.hpp"
#include "platform/platform.hpp"
#include "qvtr/charset.hpp"

namespace {

constexpr const char* kAscii = "data/maps/field01.bin";
constexpr const char* kNonAscii = "\xe3\x83\x87\xe3\x83\xbc\xe3\x82\xbf/maps/field01.bin";  // データ

// Each input is copied and hidden from the optimiser, so that nothing is worked out at build
// time from a literal.

// As a lookup writes it: the values after the name already in the result.
void BM_WriteRecord(benchmark::State& state) {
  const std::size_t size = std::strlen(kAscii);
  qvtr::LookupResult result;
  std::memcpy(result.text, kAscii, size);
  for (auto _ : state) {
    benchmark::DoNotOptimize(result.text);
    result.size = arc::writeRecord(result.text, size, 4096, -7);
    benchmark::DoNotOptimize(result.size);
  }
}
BENCHMARK(BM_WriteRecord);

// The reader ends each piece in place, so each round reads a fresh copy (the copy is timed too).
void BM_ReadRecord(benchmark::State& state) {
  qvtr::LookupResult written;
  const std::size_t size = std::strlen(kAscii);
  std::memcpy(written.text, kAscii, size);
  written.size = arc::writeRecord(written.text, size, 4096, -7);
  qvtr::LookupResult result;
  for (auto _ : state) {
    std::memcpy(result.text, written.text, written.size + 1);
    benchmark::DoNotOptimize(result.text);
    arc::Record record;
    benchmark::DoNotOptimize(arc::readRecord(result.text, written.size, record));
    benchmark::DoNotOptimize(record);
  }
}
BENCHMARK(BM_ReadRecord);

void BM_ReadInt32(benchmark::State& state, const char* text) {
  const std::string piece(text);
  for (auto _ : state) {
    benchmark::DoNotOptimize(piece.data());
    std::int32_t value;
    benchmark::DoNotOptimize(arc::readInt32(piece.c_str(), value));
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK_CAPTURE(BM_ReadInt32, zero, "0");
BENCHMARK_CAPTURE(BM_ReadInt32, max, "2147483647");
BENCHMARK_CAPTURE(BM_ReadInt32, min, "-2147483648");

// What a call does with its name: its forms made in the call's room.
void BM_FromHostString(benchmark::State& state, const char* text) {
  const std::string host(text);
  for (auto _ : state) {
    benchmark::DoNotOptimize(host.data());
    qvtr::NameRoom room;
    qvtr::Name name;
    benchmark::DoNotOptimize(qvtr::fromHostString(host.c_str(), room, name));
    benchmark::DoNotOptimize(name);
    qvtr::release(room);
  }
}
BENCHMARK_CAPTURE(BM_FromHostString, ascii, kAscii);
BENCHMARK_CAPTURE(BM_FromHostString, non_ascii, kNonAscii);

void BM_ToHostString(benchmark::State& state, const char* text) {
  const std::string internal(text);
  char out[4096];
  for (auto _ : state) {
    benchmark::DoNotOptimize(internal.data());
    benchmark::DoNotOptimize(qvtr::toHostString(internal, out, out + sizeof out));
    benchmark::ClobberMemory();
  }
}
BENCHMARK_CAPTURE(BM_ToHostString, ascii, kAscii);
BENCHMARK_CAPTURE(BM_ToHostString, non_ascii, kNonAscii);

// A name buffer's name made a record's, in place.
void BM_FromHostBuffer(benchmark::State& state, const char* text) {
  qvtr::LookupResult result;
  std::snprintf(result.text, arc::kNameBufferSize, "%s", text);
  for (auto _ : state) {
    benchmark::DoNotOptimize(result.text);
    std::size_t size = std::strlen(result.text);
    benchmark::DoNotOptimize(qvtr::fromHostBuffer(result.text, size));
    benchmark::DoNotOptimize(size);
  }
}
BENCHMARK_CAPTURE(BM_FromHostBuffer, ascii, kAscii);
BENCHMARK_CAPTURE(BM_FromHostBuffer, non_ascii, kNonAscii);

// ---- the loose-file lookups, in a folder holding one file ----

struct Folder {
  std::filesystem::path dir;
  Folder() {
    dir = std::filesystem::temp_directory_path() / "zovur-micro-bench";
    std::filesystem::create_directories(dir / "data" / "maps");
    std::ofstream(dir / "data" / "maps" / "field01.bin") << "field01";
    std::filesystem::current_path(dir);
    void* executable = platform::openExecutable();
    arc::loadHostEntryPoints(executable);
    platform::closeExecutable(executable);
  }
};

// An asked name's forms, made once as a call makes them.
struct Asked {
  qvtr::NameRoom room;
  qvtr::Name name;
  explicit Asked(const char* host) {
    if (qvtr::fromHostString(host, room, name)) std::abort();
  }
  ~Asked() { qvtr::release(room); }
};

void BM_Access(benchmark::State& state, const char* name) {
  static Folder folder;
  for (auto _ : state) benchmark::DoNotOptimize(::access(name, F_OK));
}
BENCHMARK_CAPTURE(BM_Access, found, kAscii);
BENCHMARK_CAPTURE(BM_Access, missing, "data/maps/field99.bin");

void BM_ExistsRaw(benchmark::State& state, const char* name) {
  static Folder folder;
  const Asked asked(name);
  const arc::Source& raw = *arc::findSource("raw");
  for (auto _ : state) {
    bool found;
    benchmark::DoNotOptimize(arc::exists(asked.name, raw, found));
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK_CAPTURE(BM_ExistsRaw, found, kAscii);
BENCHMARK_CAPTURE(BM_ExistsRaw, missing, "data/maps/field99.bin");

void BM_GetFileInfoRaw(benchmark::State& state) {
  static Folder folder;
  const Asked asked(kAscii);
  const arc::Source& raw = *arc::findSource("raw");
  qvtr::LookupResult result;
  for (auto _ : state) {
    benchmark::DoNotOptimize(arc::getFileInfo(asked.name, raw, result));
    benchmark::DoNotOptimize(result.text);
  }
}
BENCHMARK(BM_GetFileInfoRaw);

}  // namespace

BENCHMARK_MAIN();
