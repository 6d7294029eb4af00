// Windows only: pointing a loaded module's import slots at functions of the host's own, so
// that a test sees the module's calls to the system as it makes them.
#ifndef QVHOST_IMPORT_SLOTS_H
#define QVHOST_IMPORT_SLOTS_H

#include <windows.h>

#include <cstddef>
#include <cstring>

namespace host {

struct ImportReplacement {
  const char* name;  // the imported function, by name
  void* function;    // what the module calls instead
};

// Points every import slot of `module` for a function named in `replacements` at its
// replacement; returns how many slots it changed.
inline int replaceImports(HMODULE module, const ImportReplacement* replacements,
                          std::size_t count) {
  int changed = 0;
  const auto base = reinterpret_cast<unsigned char*>(module);
  const auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(
      base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  for (auto dll = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       dll->Name != 0; ++dll) {
    auto names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + dll->OriginalFirstThunk);
    auto slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + dll->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto byName =
          reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      for (std::size_t i = 0; i < count; ++i) {
        if (std::strcmp(reinterpret_cast<const char*>(byName->Name), replacements[i].name) != 0) {
          continue;
        }
        DWORD old;
        VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &old);
        slots->u1.Function = reinterpret_cast<DWORD>(replacements[i].function);
        VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old, &old);
        ++changed;
      }
    }
  }
  return changed;
}

}  // namespace host

#endif
