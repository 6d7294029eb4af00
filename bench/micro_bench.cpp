// Google Benchmark for the pieces inside one call: record text, integer reader, host text,
// and the loose-file lookups next to the bare access they make.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "arc/file.hpp"
#include "platform/platform.hpp"
#include "qvtr/charset.hpp"

namespace {

constexpr const char* kAscii = "data/maps/field01.bin";
constexpr const char* kNonAscii = "\xe3\x83\x87\xe3\x83\xbc\xe3\x82\xbf/maps/field01.bin";  // データ

void BM_WriteRecord(benchmark::State& state) {
  const std::string name(kAscii);
  for (auto _ : state) {
    benchmark::DoNotOptimize(name.data());
    benchmark::DoNotOptimize(arc::writeRecord(name, 4096, -7));
  }
}
BENCHMARK(BM_WriteRecord);

void BM_WriteRecordInPlace(benchmark::State& state) {
  const qvtr::Text name(kAscii);
  qvtr::RecordText text;
  for (auto _ : state) {
    benchmark::DoNotOptimize(name.c_str());
    arc::writeRecord(text, name, 4096, -7);
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_WriteRecordInPlace);

void BM_ReadRecord(benchmark::State& state) {
  const std::string text = arc::writeRecord(kAscii, 4096, -7);
  for (auto _ : state) {
    arc::RecordFields fields;
    benchmark::DoNotOptimize(arc::readRecordFields(text, fields));
    benchmark::DoNotOptimize(arc::readInt32(fields.value1));
    benchmark::DoNotOptimize(arc::readInt32(fields.value2));
  }
}
BENCHMARK(BM_ReadRecord);

void BM_SplitRecord(benchmark::State& state) {
  const std::string text = arc::writeRecord(kAscii, 4096, -7);
  for (auto _ : state) benchmark::DoNotOptimize(arc::splitRecord(text));
}
BENCHMARK(BM_SplitRecord);

// Each input is copied and hidden from the optimiser, so that nothing is worked out at build
// time from a literal.
void BM_ReadInt32(benchmark::State& state, const char* text) {
  const std::string piece(text);
  for (auto _ : state) {
    benchmark::DoNotOptimize(piece.data());
    benchmark::DoNotOptimize(arc::readInt32(piece));
  }
}
BENCHMARK_CAPTURE(BM_ReadInt32, zero, "0");
BENCHMARK_CAPTURE(BM_ReadInt32, max, "2147483647");
BENCHMARK_CAPTURE(BM_ReadInt32, min, "-2147483648");

void BM_FromHostString(benchmark::State& state, const char* text) {
  const std::string host(text);
  for (auto _ : state) {
    benchmark::DoNotOptimize(host.data());
    const qvtr::Text t = qvtr::fromHostString(host.c_str());
    benchmark::DoNotOptimize(t.c_str());
  }
}
BENCHMARK_CAPTURE(BM_FromHostString, ascii, kAscii);
BENCHMARK_CAPTURE(BM_FromHostString, non_ascii, kNonAscii);

// What a call does with its name: converted into the call's room, or checked where it lies.
void BM_FromHostStringIntoRoom(benchmark::State& state, const char* text) {
  const std::string host(text);
  for (auto _ : state) {
    benchmark::DoNotOptimize(host.data());
    qvtr::TextRoom room;
    const qvtr::Text t = qvtr::fromHostString(host.c_str(), room);
    benchmark::DoNotOptimize(t.c_str());
  }
}
BENCHMARK_CAPTURE(BM_FromHostStringIntoRoom, ascii, kAscii);
BENCHMARK_CAPTURE(BM_FromHostStringIntoRoom, non_ascii, kNonAscii);

void BM_ToHostString(benchmark::State& state, const char* text) {
  const std::string internal(text);
  for (auto _ : state) {
    benchmark::DoNotOptimize(internal.data());
    benchmark::DoNotOptimize(qvtr::toHostString(internal));
  }
}
BENCHMARK_CAPTURE(BM_ToHostString, ascii, kAscii);
BENCHMARK_CAPTURE(BM_ToHostString, non_ascii, kNonAscii);

void BM_FromHostBuffer(benchmark::State& state, const char* text) {
  char buffer[arc::kNameBufferSize];
  std::snprintf(buffer, sizeof buffer, "%s", text);
  for (auto _ : state) {
    const qvtr::Text t = qvtr::fromHostBuffer(buffer, sizeof buffer);
    benchmark::DoNotOptimize(t.c_str());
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

void BM_Access(benchmark::State& state, const char* name) {
  static Folder folder;
  for (auto _ : state) benchmark::DoNotOptimize(::access(name, F_OK));
}
BENCHMARK_CAPTURE(BM_Access, found, kAscii);
BENCHMARK_CAPTURE(BM_Access, missing, "data/maps/field99.bin");

void BM_ExistsRaw(benchmark::State& state, const char* name) {
  static Folder folder;
  const qvtr::Text text = qvtr::fromHostString(name);
  for (auto _ : state) benchmark::DoNotOptimize(arc::exists(text, "raw"));
}
BENCHMARK_CAPTURE(BM_ExistsRaw, found, kAscii);
BENCHMARK_CAPTURE(BM_ExistsRaw, missing, "data/maps/field99.bin");

void BM_GetFileInfoRaw(benchmark::State& state) {
  static Folder folder;
  const qvtr::Text text = qvtr::fromHostString(kAscii);
  const arc::FileFuncMap::Entry& raw = arc::requireSource("raw");
  qvtr::LookupResult result;
  for (auto _ : state) {
    arc::getFileInfo(text, raw, result);
    benchmark::DoNotOptimize(result.text.data());
  }
}
BENCHMARK(BM_GetFileInfoRaw);

}  // namespace

BENCHMARK_MAIN();
