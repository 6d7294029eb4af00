// The stand-in host's two archives: the entries each serves through its entry point, and the
// log of the calls made to them.
#ifndef QVHOST_ARCHIVE_H
#define QVHOST_ARCHIVE_H

#include <cstdint>
#include <string>

#include "host_lua.h"

namespace host {

enum Kind { kQva = 0, kQv2 = 1 };

// Serves `name` from the archive `kind`, writing back `stored` (UTF-8, reaching the module in
// the host's code page; any other bytes are taken as host text already) and the two values.
void addEntry(Kind kind, const std::string& name, const std::string& stored, std::int32_t value1,
              std::int32_t value2);

// Adds a line to the log that qvhost.takeCalls hands over.
void logCall(std::string line);
// Whether the entry points log their calls; off while scripts run on several threads.
void setCallLog(bool on);

// qvhost.addEntry, clearEntries, takeCalls and codePage.
extern const luaL_Reg archiveFunctions[];

}  // namespace host

#endif
