// Sources of data files, the lookups across them, and the file record text.
#pragma once

#include <cstdint>
#include <string_view>

#include "qvtr/charset.hpp"
#include "qvtr/result.hpp"
#include "zovur.h"

namespace arc {

inline constexpr std::size_t kNameBufferSize = ZOVUR_NAME_BUFFER_SIZE;
static_assert(kNameBufferSize == qvtr::kMaxNameBytes + 1, "a name of 256 bytes and its NUL");

// A source: its key, and for an archive the host's entry point (null when the host does not
// export it). Loose files have none: rawGetFile is called directly.
struct Source {
  char key[4];
  QvtrGetFileFuncPtr getFile;
};

// The sources in the order the keyless lookups try them: loose files shadow the archives.
extern Source getFileFuncs[3];

// Resolves the host's entry points from the executable `moduleHandle`.
void loadHostEntryPoints(void* moduleHandle) noexcept;
// The source with that key (NUL-terminated, compared exactly), or null.
const Source* findSource(const char* key) noexcept;

// Whether the loose file exists; if so, its name as asked, in host text, in `nameBuffer`.
// Fails when the file exists but its name does not fit the buffer.
qvtr::Failure rawGetFile(const qvtr::Name& name, char* nameBuffer, bool& found) noexcept;

// The lookups: one source, or each in the search order until one has the file.
qvtr::Failure exists(const qvtr::Name& name, const Source& source, bool& found) noexcept;
qvtr::Failure exists(const qvtr::Name& name, bool& found) noexcept;
qvtr::Failure getFileInfo(const qvtr::Name& name, const Source& source,
                          qvtr::LookupResult& result) noexcept;
qvtr::Failure getFileInfo(const qvtr::Name& name, qvtr::LookupResult& result) noexcept;

// The record text "name,value1,value2", NUL-terminated, made by writing the values after the
// name that stands at `text` (room for 25 more bytes). Returns its size.
std::size_t writeRecord(char* text, std::size_t nameSize, std::int32_t value1,
                        std::int32_t value2) noexcept;

// A record read from the right: value2 is the last piece, value1 the one before, and the
// name everything before that, commas and all. The commas between them become NULs, so that
// each piece is a text of its own. `complete` is false when the text has fewer than three
// pieces.
struct Record {
  bool complete;
  const char* name;
  std::int32_t value1;
  std::int32_t value2;
};
qvtr::Failure readRecord(char* text, std::size_t size, Record& record) noexcept;

// A strict decimal int32 from a NUL-terminated piece: an optional sign with a digit after it,
// then digits only, leading zeros allowed. Fails with "Error: overflow <piece>" or
// "conversion <piece>", whichever problem comes first from the left.
qvtr::Failure readInt32(const char* piece, std::int32_t& value) noexcept;

}  // namespace arc
