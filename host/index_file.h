// Index files: the entries a host serves, one a line, as the --qva and --qv2 options name them.
#ifndef QVHOST_INDEX_FILE_H
#define QVHOST_INDEX_FILE_H

#include <string>
#include <string_view>

#include "archive.h"

namespace host {

// Well-formed UTF-8: no stray continuation byte, no overlong form, no surrogate, at most
// U+10FFFF.
bool isUtf8(std::string_view text);

// Adds the entries of the index file at `path` to the archive `kind`; returns an error text
// naming the file and line, or "" on success.
std::string loadIndex(Kind kind, const std::string& path);

}  // namespace host

#endif
