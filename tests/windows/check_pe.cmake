cmake_minimum_required(VERSION 3.20)
# Fails unless DLL exports exactly the module's four functions, takes exactly the seven QL_
# functions from qvlua.dll, imports from the system only functions of the allowlist below
# (whose oldest Windows must be MINIMUM_WINDOWS), and leaves structured exception handling to
# its frame: not marked NO_SEH, and no SafeSEH table that would leave the frame's handler out;
# and runs on the stated oldest processor: no instruction that came later, outside the few
# functions that ask the processor or the system first.
# Arguments: -DOBJDUMP=... -DNM=... -DDLL=... -DSYMBOLS=<the unstripped DLL>
#            -DMINIMUM_WINDOWS=<NT floor>/<9x floor or "none">
#            -DMINIMUM_PROCESSOR=i686 (the Pentium Pro: CMOV and FCOMI, no MMX or SSE)
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump -p failed on ${DLL}")
endif()
string(REPLACE "\n" ";" lines "${out}")

# Every system function the module may import, with the oldest Windows that has it: the NT
# family's first version, and the 95/98/Me family's ("stub": exported, but fails when called,
# so the module only loads; "-": missing, so the module does not load). Microsoft documents
# nothing older than Windows 2000 today; the older floors are those of the systems' own
# export tables.
#   function                        NT      9x
set(allowlist
  # kernel32.dll
  CloseHandle                       3.1     95
  CreateFileA                       3.1     95
  CreateFileW                       3.1     stub
  CreateSemaphoreW                  3.1     stub
  DeleteCriticalSection             3.1     95
  EnterCriticalSection              3.1     95
  FormatMessageA                    3.1     95
  FreeLibrary                       3.1     95
  GetCurrentThreadId                3.1     95
  GetFileAttributesA                3.1     95
  GetFileAttributesW                3.1     stub
  GetFileType                       3.1     95
  GetLastError                      3.1     95
  GetModuleHandleA                  3.1     95
  GetModuleHandleW                  3.1     stub
  GetProcAddress                    3.1     95
  GetSystemInfo                     3.1     95
  GetVersion                        3.1     95
  InitializeCriticalSection         3.1     95
  IsDBCSLeadByte                    3.1     95
  IsDBCSLeadByteEx                  4.0     95
  LeaveCriticalSection              3.1     95
  LoadLibraryA                      3.1     95
  LoadLibraryW                      3.1     stub
  LocalFree                         3.1     95
  MultiByteToWideChar               3.1     95
  ReleaseSemaphore                  3.1     95
  RtlUnwind                         3.1     95
  SetLastError                      3.1     95
  Sleep                             3.1     95
  TlsAlloc                          3.1     95
  TlsFree                           3.1     95
  TlsGetValue                       3.1     95
  TlsSetValue                       3.1     95
  VirtualProtect                    3.1     95
  VirtualQuery                      3.1     95
  WaitForSingleObject               3.1     95
  WideCharToMultiByte               3.1     95
  # msvcrt.dll: part of the system since Windows NT 4.0 and Windows 98
  __mb_cur_max                      4.0     98
  _amsg_exit                        4.0     98
  _close                            4.0     98
  _errno                            4.0     98
  _initterm                         4.0     98
  _iob                              4.0     98
  _lock                             4.0     98
  _read                             4.0     98
  _setjmp3                          4.0     98
  _unlock                           4.0     98
  abort                             4.0     98
  atoi                              4.0     98
  calloc                            4.0     98
  fputc                             4.0     98
  fputs                             4.0     98
  free                              4.0     98
  fwrite                            4.0     98
  localeconv                        4.0     98
  longjmp                           4.0     98
  malloc                            4.0     98
  memchr                            4.0     98
  memcmp                            4.0     98
  memcpy                            4.0     98
  memmove                           4.0     98
  memset                            4.0     98
  realloc                           4.0     98
  setlocale                         4.0     98
  strchr                            4.0     98
  strcmp                            4.0     98
  strerror                          4.0     98
  strlen                            4.0     98
  strncmp                           4.0     98
  vfprintf                          4.0     98
  wcslen                            4.0     98)
set(nt_order 3.1 3.5 3.51 4.0 2000 XP Vista 7 8 10)
set(9x_order 95 98 Me)
set(system_dlls kernel32.dll msvcrt.dll)

set(exports "")
set(bridge_imports "")
set(system_imports "")
set(section "")
foreach(line IN LISTS lines)
  if(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
    set(section exports)
  elseif(line MATCHES "^\tDLL Name: (.+)$")
    set(section imports)
    string(TOLOWER "${CMAKE_MATCH_1}" dll)
    if(NOT dll STREQUAL "qvlua.dll" AND NOT dll IN_LIST system_dlls)
      message(FATAL_ERROR "imports from ${dll}; allowed are qvlua.dll and '${system_dlls}'")
    endif()
  elseif(section STREQUAL "exports" AND line MATCHES "^\t\\[ *[0-9]+\\] (.+)$")
    list(APPEND exports "${CMAKE_MATCH_1}")
  elseif(section STREQUAL "imports" AND line MATCHES "^\t[0-9a-f]+\t +[0-9]+  (.+)$")
    if(dll STREQUAL "qvlua.dll")
      list(APPEND bridge_imports "${CMAKE_MATCH_1}")
    else()
      list(APPEND system_imports "${CMAKE_MATCH_1}")
    endif()
  elseif(line STREQUAL "")
    if(section STREQUAL "exports")
      set(section "")
    endif()
  elseif(line MATCHES "^DllCharacteristics[ \t]+([0-9a-fA-F]+)$")
    set(dll_characteristics "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^ImageBase[ \t]+([0-9a-fA-F]+)$")
    set(image_base "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^Entry a ([0-9a-fA-F]+) ([0-9a-fA-F]+) Load Configuration Directory")
    set(load_config_rva "${CMAKE_MATCH_1}")
    set(load_config_size "${CMAKE_MATCH_2}")
  endif()
endforeach()

list(SORT exports)
set(expected luaopen_zovur zovur_exists zovur_getFileInfo zovur_version)
if(NOT exports STREQUAL expected)
  message(FATAL_ERROR "exports are '${exports}', expected '${expected}'")
endif()

list(SORT bridge_imports)
set(expected QL_error QL_gettop QL_pushboolean QL_pushnumber QL_pushstring QL_register QL_tostring)
if(NOT bridge_imports STREQUAL expected)
  message(FATAL_ERROR "imports from qvlua.dll are '${bridge_imports}', expected '${expected}'")
endif()

# ---- the system imports and the oldest Windows they allow ----

set(nt_floor 0)
set(9x_floor 0)
set(not_on_9x "")
foreach(function IN LISTS system_imports)
  list(FIND allowlist ${function} at)
  if(at EQUAL -1)
    message(FATAL_ERROR "imports ${function}, which the allowlist in ${CMAKE_CURRENT_LIST_FILE} "
                        "does not hold; add it with the oldest Windows that has it")
  endif()
  math(EXPR at_nt "${at} + 1")
  math(EXPR at_9x "${at} + 2")
  list(GET allowlist ${at_nt} nt)
  list(GET allowlist ${at_9x} 9x)
  list(FIND nt_order ${nt} rank)
  if(rank GREATER nt_floor)
    set(nt_floor ${rank})
  endif()
  if(9x STREQUAL "-")
    list(APPEND not_on_9x ${function})
  elseif(NOT 9x STREQUAL "stub")
    list(FIND 9x_order ${9x} rank)
    if(rank GREATER 9x_floor)
      set(9x_floor ${rank})
    endif()
  endif()
endforeach()
list(GET nt_order ${nt_floor} nt_minimum)
if(not_on_9x)
  set(minimum "${nt_minimum}/none")
else()
  list(GET 9x_order ${9x_floor} 9x_minimum)
  set(minimum "${nt_minimum}/${9x_minimum}")
endif()
list(LENGTH system_imports system_count)
if(not_on_9x)
  message(STATUS "${system_count} system imports; oldest Windows: NT ${nt_minimum}; none of "
                 "95/98/Me, which lack ${not_on_9x}")
else()
  message(STATUS "${system_count} system imports; oldest Windows: NT ${nt_minimum} and "
                 "${9x_minimum}")
endif()
if(NOT minimum STREQUAL MINIMUM_WINDOWS)
  message(FATAL_ERROR "the imports give the oldest Windows '${minimum}', but the stated minimum "
                      "is '${MINIMUM_WINDOWS}': change the import, or the statement and README")
endif()

# ---- structured exception handling ----

# IMAGE_DLLCHARACTERISTICS_NO_SEH: the system would then ignore the frame's handler.
math(EXPR no_seh "0x${dll_characteristics} & 0x0400")
if(NOT no_seh EQUAL 0)
  message(FATAL_ERROR "DllCharacteristics 0x${dll_characteristics} marks the DLL NO_SEH")
endif()

# Reads the little-endian DWORD at byte `at` of a hex dump.
function(dword_at hex at out)
  math(EXPR first "${at} * 2")
  set(value "")
  foreach(byte 3 2 1 0)
    math(EXPR pos "${first} + ${byte} * 2")
    string(SUBSTRING "${hex}" ${pos} 2 two)
    string(APPEND value ${two})
  endforeach()
  math(EXPR value "0x${value}")
  set(${out} ${value} PARENT_SCOPE)
endfunction()

# The file offset of a relative virtual address, from the section table.
function(file_offset rva out)
  execute_process(COMMAND ${OBJDUMP} -h ${DLL} OUTPUT_VARIABLE headers)
  string(REPLACE "\n" ";" headers "${headers}")
  foreach(line IN LISTS headers)
    if(line MATCHES "^ +[0-9]+ [^ ]+ +([0-9a-f]+) +([0-9a-f]+) +[0-9a-f]+ +([0-9a-f]+)")
      math(EXPR start "0x${CMAKE_MATCH_2} - 0x${image_base}")
      math(EXPR end "${start} + 0x${CMAKE_MATCH_1}")
      if(rva GREATER_EQUAL start AND rva LESS end)
        math(EXPR offset "0x${CMAKE_MATCH_3} + ${rva} - ${start}")
        set(${out} ${offset} PARENT_SCOPE)
        return()
      endif()
    endif()
  endforeach()
  message(FATAL_ERROR "no section of ${DLL} holds the address ${rva}")
endfunction()

# A SafeSEH table (load configuration's SEHandlerTable and SEHandlerCount, at 0x40 and 0x44
# of the 32-bit layout) makes the system refuse every handler it does not list; an empty one
# refuses them all.
set(safeseh "none")
if(DEFINED load_config_rva AND NOT load_config_rva MATCHES "^0+$")
  math(EXPR rva "0x${load_config_rva}")
  file_offset(${rva} offset)
  file(READ ${DLL} config OFFSET ${offset} LIMIT 72 HEX)
  dword_at("${config}" 0 config_size)
  set(table_va 0)
  set(handler_count 0)
  if(config_size GREATER_EQUAL 72)
    dword_at("${config}" 64 table_va)
    dword_at("${config}" 68 handler_count)
  endif()
  if(table_va EQUAL 0 AND handler_count EQUAL 0)
    set(safeseh "load configuration without handler table")
  elseif(handler_count EQUAL 0)
    message(FATAL_ERROR "the DLL has an empty SafeSEH table, which refuses every handler")
  else()
    execute_process(COMMAND ${NM} ${SYMBOLS} OUTPUT_VARIABLE symbols)
    if(NOT symbols MATCHES "(^|\n)([0-9a-f]+) [Tt] _?zovurFrameHandler\n")
      message(FATAL_ERROR "the DLL has a SafeSEH table of ${handler_count} handlers, and "
                          "${SYMBOLS} has no zovurFrameHandler to look for in it")
    endif()
    math(EXPR handler_rva "0x${CMAKE_MATCH_2} - 0x${image_base}")
    math(EXPR table_rva "${table_va} - 0x${image_base}")
    file_offset(${table_rva} table_offset)
    math(EXPR table_bytes "${handler_count} * 4")
    file(READ ${DLL} table OFFSET ${table_offset} LIMIT ${table_bytes} HEX)
    set(listed OFF)
    math(EXPR last "${handler_count} - 1")
    foreach(i RANGE ${last})
      math(EXPR at "${i} * 4")
      dword_at("${table}" ${at} entry)
      if(entry EQUAL handler_rva)
        set(listed ON)
      endif()
    endforeach()
    if(NOT listed)
      message(FATAL_ERROR "the SafeSEH table's ${handler_count} handlers leave out "
                          "zovurFrameHandler (RVA ${handler_rva})")
    endif()
    set(safeseh "${handler_count} handlers, zovurFrameHandler among them")
  endif()
endif()
message(STATUS "exports: ${exports}; qvlua.dll imports: ${bridge_imports}; "
               "DllCharacteristics 0x${dll_characteristics}; SafeSEH table: ${safeseh}")

# ---- the oldest processor ----

if(NOT MINIMUM_PROCESSOR STREQUAL "i686")
  message(FATAL_ERROR "only the i686 floor is known to this check, not '${MINIMUM_PROCESSOR}'")
endif()
# Instructions that came after the Pentium Pro, and registers of later units (MMX, SSE, AVX).
# `rep bsf` shows as tzcnt and runs as bsf on older processors; `rep nop` (pause) as nop.
set(later_instructions
  emms femms ldmxcsr stmxcsr fxsave fxrstor sfence lfence mfence clflush movnti maskmovq movntq
  prefetchnta prefetcht0 prefetcht1 prefetcht2 prefetchw fisttp fisttpl fisttpll monitor mwait
  lddqu popcnt lzcnt movbe crc32 crc32b crc32l rdrand rdseed xgetbv xsave xrstor sysenter
  sysexit syscall sysret rdtscp cmpxchg16b adcx adox mulx andn bextr blsi blsmsk blsr bzhi
  pdep pext rorx sarx shlx shrx)
# Functions that use a later instruction only once they have asked whether it is there: the
# fault capture (its FloatingPoint helpers, where not inlined) saves and restores MXCSR only
# where the system reports SSE, and the C++ library's random_device asks CPUID before it uses
# RDRAND or RDSEED.
set(asking_first "runCapturingFaults|FloatingPoint|random_device|__x86_rdrand|__x86_rdseed")
execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${SYMBOLS} OUTPUT_VARIABLE code
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump -d failed on ${SYMBOLS}")
endif()
string(REPLACE ";" "," code "${code}")
string(REPLACE "\n" ";" code "${code}")
string(REPLACE ";" "|" later_pattern "${later_instructions}")
set(function "")
set(offenders "")
set(has_cmov OFF)
foreach(line IN LISTS code)
  if(line MATCHES "^[0-9a-f]+ <(.+)>:$")
    set(function "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^ *[0-9a-f]+:\t([a-z0-9]+)( +(.*))?$")
    set(mnemonic "${CMAKE_MATCH_1}")
    set(operands "${CMAKE_MATCH_3}")
    if(mnemonic MATCHES "^cmov")
      set(has_cmov ON)
    endif()
    if(mnemonic MATCHES "^(${later_pattern})$" OR operands MATCHES "%(x|y)?mm[0-9]")
      if(NOT function MATCHES "${asking_first}")
        list(APPEND offenders "${mnemonic} in ${function}")
      endif()
    endif()
  endif()
endforeach()
if(offenders)
  list(REMOVE_DUPLICATES offenders)
  message(FATAL_ERROR "instructions later than the ${MINIMUM_PROCESSOR} floor: ${offenders}")
endif()
if(NOT has_cmov)
  message(FATAL_ERROR "no CMOV at all: the build no longer targets i686, and the stated floor "
                      "is too high")
endif()
message(STATUS "processor floor ${MINIMUM_PROCESSOR}: no later instruction outside "
               "'${asking_first}'")
