// What a file-record lookup hands back to the script functions.
#pragma once

#include <cstdint>
#include <string>

namespace qvtr {

struct LookupResult {
  std::int32_t found = 0;  // 1 when a source has the file
  std::string text;        // the file record text when found, empty otherwise
};

}  // namespace qvtr
