// Pointing a loaded module's import slots at functions of the host's own, so that a test sees
// the module's calls to the system as it makes them: a Windows module's import address table,
// an ELF object's GOT entries.
#ifndef QVHOST_IMPORT_SLOTS_H
#define QVHOST_IMPORT_SLOTS_H

#include <cstddef>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#endif

namespace host {

struct ImportReplacement {
  const char* name;  // the imported function, by name
  void* function;    // what the module calls instead
};

#if defined(_WIN32)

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

#else

// Points every GOT entry of the loaded ELF object `object` (as dl_iterate_phdr describes it)
// that a relocation binds to a function named in `replacements` at its replacement; returns
// how many entries it changed. Entries bound at load (-z now, -fno-plt) and lazily bound ones
// alike; entries in the read-only-after-relocation part are made read-only again.
inline int replaceImports(const dl_phdr_info& object, const ImportReplacement* replacements,
                          std::size_t count) {
#if defined(__x86_64__)
  const unsigned kinds[] = {R_X86_64_GLOB_DAT, R_X86_64_JUMP_SLOT, R_X86_64_64};
#elif defined(__aarch64__)
  const unsigned kinds[] = {R_AARCH64_GLOB_DAT, R_AARCH64_JUMP_SLOT, R_AARCH64_ABS64};
#else
  const unsigned kinds[] = {~0u};  // no RELA relocations to read on this architecture
#endif
  const ElfW(Addr) base = object.dlpi_addr;
  const ElfW(Dyn)* dynamic = nullptr;
  ElfW(Addr) relroStart = 0, relroEnd = 0;
  for (ElfW(Half) i = 0; i < object.dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = object.dlpi_phdr[i];
    if (segment.p_type == PT_DYNAMIC) {
      dynamic = reinterpret_cast<const ElfW(Dyn)*>(base + segment.p_vaddr);
    } else if (segment.p_type == PT_GNU_RELRO) {
      relroStart = base + segment.p_vaddr;
      relroEnd = relroStart + segment.p_memsz;
    }
  }
  if (dynamic == nullptr) return 0;
  // The loader adjusts these addresses in place where it can; offsets below the base are not.
  const auto address = [base](ElfW(Addr) value) { return value < base ? base + value : value; };
  const ElfW(Sym)* symbols = nullptr;
  const char* strings = nullptr;
  const ElfW(Rela)* tables[2] = {nullptr, nullptr};
  std::size_t sizes[2] = {0, 0};
  bool pltRela = false;
  for (const ElfW(Dyn)* d = dynamic; d->d_tag != DT_NULL; ++d) {
    switch (d->d_tag) {
      case DT_SYMTAB:
        symbols = reinterpret_cast<const ElfW(Sym)*>(address(d->d_un.d_ptr));
        break;
      case DT_STRTAB:
        strings = reinterpret_cast<const char*>(address(d->d_un.d_ptr));
        break;
      case DT_RELA:
        tables[0] = reinterpret_cast<const ElfW(Rela)*>(address(d->d_un.d_ptr));
        break;
      case DT_RELASZ:
        sizes[0] = d->d_un.d_val;
        break;
      case DT_JMPREL:
        tables[1] = reinterpret_cast<const ElfW(Rela)*>(address(d->d_un.d_ptr));
        break;
      case DT_PLTRELSZ:
        sizes[1] = d->d_un.d_val;
        break;
      case DT_PLTREL:
        pltRela = d->d_un.d_val == DT_RELA;
        break;
      default:
        break;
    }
  }
  if (symbols == nullptr || strings == nullptr) return 0;
  if (!pltRela) tables[1] = nullptr;
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  int changed = 0;
  for (int t = 0; t < 2; ++t) {
    if (tables[t] == nullptr) continue;
    for (std::size_t r = 0; r < sizes[t] / sizeof(ElfW(Rela)); ++r) {
      const ElfW(Rela)& rela = tables[t][r];
      const auto kind = static_cast<unsigned>(ELF64_R_TYPE(rela.r_info));
      const auto symbol = ELF64_R_SYM(rela.r_info);
      if (symbol == 0 || rela.r_addend != 0 ||
          std::find(std::begin(kinds), std::end(kinds), kind) == std::end(kinds)) {
        continue;
      }
      const char* const name = strings + symbols[symbol].st_name;
      for (std::size_t i = 0; i < count; ++i) {
        if (std::strcmp(name, replacements[i].name) != 0) continue;
        const ElfW(Addr) slot = base + rela.r_offset;
        void* const start = reinterpret_cast<void*>(slot & ~(page - 1));
        const std::size_t length = slot + sizeof(void*) - (slot & ~(page - 1));
        if (mprotect(start, length, PROT_READ | PROT_WRITE) != 0) continue;
        std::memcpy(reinterpret_cast<void*>(slot), &replacements[i].function, sizeof(void*));
        if (slot >= relroStart && slot < relroEnd) mprotect(start, length, PROT_READ);
        ++changed;
      }
    }
  }
  return changed;
}

#endif

}  // namespace host

#endif
