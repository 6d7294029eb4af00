# The Windows build under Wine, from the native build: zovur.dll and its stand-in host are
# cross-built in their own tree (windows/), and the script suite runs under Wine once with
# code page 1252 and once with code page 932. Skipped, with a message, where the MinGW-w64
# toolchain, Wine or localedef is missing.

find_program(ZOVUR_MINGW_CXX NAMES i686-w64-mingw32-g++-win32 i686-w64-mingw32-g++)
find_program(ZOVUR_MINGW_CC NAMES i686-w64-mingw32-gcc-win32 i686-w64-mingw32-gcc)
find_program(ZOVUR_MINGW_OBJDUMP NAMES i686-w64-mingw32-objdump)
find_program(ZOVUR_MINGW_NM NAMES i686-w64-mingw32-nm)
find_program(ZOVUR_WINE NAMES wine)
find_program(ZOVUR_WINEBOOT NAMES wineboot)
find_program(ZOVUR_WINESERVER NAMES wineserver)
find_program(ZOVUR_LOCALEDEF NAMES localedef)
foreach(tool ZOVUR_MINGW_CXX ZOVUR_MINGW_CC ZOVUR_MINGW_OBJDUMP ZOVUR_MINGW_NM ZOVUR_WINE
        ZOVUR_WINEBOOT ZOVUR_WINESERVER ZOVUR_LOCALEDEF)
  if(NOT ${tool})
    message(STATUS "Windows suite skipped: ${tool} not found (scripts/install-deps.sh "
                   "installs g++-mingw-w64-i686, wine, wine32:i386, locales)")
    return()
  endif()
endforeach()

include(ExternalProject)
set(ZOVUR_WINDOWS_BUILD ${CMAKE_BINARY_DIR}/windows)
set(ZOVUR_LUA_SOURCE_DIR "" CACHE PATH
    "An unpacked Lua 5.1 source tree to use instead of fetching Debian's lua5.1 source package")
ExternalProject_Add(zovur_windows
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${ZOVUR_WINDOWS_BUILD}
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-i686.cmake
             -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE} -DZOVUR_TESTS=OFF
             -DZOVUR_LUA_SOURCE_DIR=${ZOVUR_LUA_SOURCE_DIR}
  INSTALL_COMMAND ""
  # The sources are this tree's own: let the inner build decide what is out of date.
  BUILD_ALWAYS ON)

# The export and import tables of the product, its exception handling marks and its
# instructions. The oldest Windows its imports allow (NT family/95-98-Me family) and the oldest
# processor are those the README states.
set(ZOVUR_MINIMUM_WINDOWS 4.0/98)
add_test(NAME windows.module.pe_tables
  COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${ZOVUR_MINGW_OBJDUMP} -DNM=${ZOVUR_MINGW_NM}
          -DDLL=${ZOVUR_WINDOWS_BUILD}/zovur.dll -DSYMBOLS=${ZOVUR_WINDOWS_BUILD}/zovur.dll
          -DMINIMUM_WINDOWS=${ZOVUR_MINIMUM_WINDOWS} -DMINIMUM_PROCESSOR=i686
          -P ${PROJECT_SOURCE_DIR}/tests/windows/check_pe.cmake)
set_tests_properties(windows.module.pe_tables PROPERTIES LABELS windows)

# One prefix and one locale folder for both code pages: Wine takes the code page from each
# process's locale.
set(wine_prefix ${CMAKE_BINARY_DIR}/wine-prefix)
set(wine_locales ${CMAKE_BINARY_DIR}/wine-locales)
add_test(NAME windows.wine_setup
  COMMAND ${CMAKE_COMMAND} -DWINE=${ZOVUR_WINE} -DWINEBOOT=${ZOVUR_WINEBOOT} -DWINESERVER=${ZOVUR_WINESERVER}
          -DLOCALEDEF=${ZOVUR_LOCALEDEF} -DPREFIX=${wine_prefix} -DLOCALES=${wine_locales}
          -P ${PROJECT_SOURCE_DIR}/tests/windows/wine_setup.cmake)
set_tests_properties(windows.wine_setup PROPERTIES FIXTURES_SETUP wine LABELS windows)
add_test(NAME windows.wine_teardown
  COMMAND ${CMAKE_COMMAND} -DWINESERVER=${ZOVUR_WINESERVER} -DPREFIX=${wine_prefix} -DSTOP=ON
          -P ${PROJECT_SOURCE_DIR}/tests/windows/wine_setup.cmake)
set_tests_properties(windows.wine_teardown PROPERTIES FIXTURES_CLEANUP wine LABELS windows)

# A folder whose path passes 256 characters.
string(REPEAT "d" 60 part)
set(deep_dir ${CMAKE_BINARY_DIR}/windows-deep/${part}1/${part}2/${part}3/${part}4)

# The scripts every build runs, and those only Windows can run.
get_directory_property(script_tests DIRECTORY ${PROJECT_SOURCE_DIR}/tests/scripts
                       DEFINITION ZOVUR_SCRIPT_TESTS)
list(APPEND script_tests faults entry handlers soak)
set(scripts_dir ${PROJECT_SOURCE_DIR}/tests/scripts)

# The host kinds and their scripts: the plain host beside the module (test names
# windows.cpN.NAME) and, on every script too, in seh/ the host whose Lua raises and catches its errors as structured
# exceptions, as an MSVC build of Lua compiled as C++ does (windows.cpN.seh.NAME); it sits
# beside its own Lua and bridge and is given the module with --module.
set(host_dir_plain ${ZOVUR_WINDOWS_BUILD})
set(host_dir_seh ${ZOVUR_WINDOWS_BUILD}/seh)
set(host_args_seh --module ${ZOVUR_WINDOWS_BUILD}/zovur.dll)
set(test_prefix_seh seh.)
set(scripts_plain ${script_tests} bare_host)
set(scripts_seh ${script_tests} bare_host)
# In sharedgcc/, a host that loads MinGW's shared libgcc before the module (windows.cpN.
# sharedgcc.NAME), on the scripts where the module throws and catches its own failures.
set(host_dir_sharedgcc ${ZOVUR_WINDOWS_BUILD}/sharedgcc)
set(host_args_sharedgcc --module ${ZOVUR_WINDOWS_BUILD}/zovur.dll)
set(test_prefix_sharedgcc sharedgcc.)
set(scripts_sharedgcc arguments sources hosttext bridge_errors reentry faults threads)

# code page -> the locale Wine derives it from
set(locale_1252 C.UTF-8)
set(locale_932 ja_JP.UTF-8)
# A locale with no code page of its own: Wine makes UTF-8 the ANSI code page, as Windows 10 and
# later can, where a UTF-16 unit takes up to three bytes of host text.
set(locale_65001 hi_IN.UTF-8)
foreach(cp 1252 932 65001)
  set(environment WINEPREFIX=${wine_prefix} WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml="
      LANG=${locale_${cp}} LC_ALL=${locale_${cp}} LOCPATH=${wine_locales}
      ZOVUR_VERSION=${PROJECT_VERSION})
  # The platform operations no script reaches, from the build folder and from a copy whose
  # path passes 256 characters (where a fixed path buffer would cut the executable's path).
  add_test(NAME windows.cp${cp}.platform
    COMMAND ${ZOVUR_WINE} ${ZOVUR_WINDOWS_BUILD}/platform_check.exe)
  add_test(NAME windows.cp${cp}.platform.long_path
    COMMAND ${CMAKE_COMMAND} -DWINE=${ZOVUR_WINE} -DFROM=${ZOVUR_WINDOWS_BUILD}
            -DTO=${deep_dir}/cp${cp} "-DFILES=platform_check.exe;qvlua.dll;lua51.dll"
            -DPROGRAM=platform_check.exe -DARGS=256
            -P ${PROJECT_SOURCE_DIR}/tests/windows/run_copied.cmake)
  # The module's heap allocations: none in calls that find or miss a file, and each of a
  # call's failed in turn.
  add_test(NAME windows.cp${cp}.allocations
    COMMAND ${ZOVUR_WINE} ${ZOVUR_WINDOWS_BUILD}/allocations.exe ${ZOVUR_WINDOWS_BUILD}/zovur.dll)
  # A host that loads, uses and unloads the module 1,200 times, and one that has taken every
  # TLS index.
  add_test(NAME windows.cp${cp}.reload
    COMMAND ${ZOVUR_WINE} ${ZOVUR_WINDOWS_BUILD}/reload_check.exe ${ZOVUR_WINDOWS_BUILD}/zovur.dll
            reload 1200)
  add_test(NAME windows.cp${cp}.tls_taken
    COMMAND ${ZOVUR_WINE} ${ZOVUR_WINDOWS_BUILD}/reload_check.exe ${ZOVUR_WINDOWS_BUILD}/zovur.dll
            tls-taken)
  set_tests_properties(windows.cp${cp}.allocations windows.cp${cp}.reload windows.cp${cp}.tls_taken
    PROPERTIES
    PASS_REGULAR_EXPRESSION "(^|\n)0 failed\r?(\n|$)" FAIL_REGULAR_EXPRESSION "wine: Unhandled|FAIL")
  set(tests windows.cp${cp}.platform windows.cp${cp}.platform.long_path windows.cp${cp}.allocations
      windows.cp${cp}.reload windows.cp${cp}.tls_taken)
  # The stand-in host's own cases (tests/scripts/host_cli.lua), once: they hold no text that
  # depends on the code page.
  if(cp STREQUAL "1252" AND ZOVUR_LUA_INTERPRETER)
    set(work ${CMAKE_CURRENT_BINARY_DIR}/windows-work/cp${cp}/host_cli)
    file(MAKE_DIRECTORY ${work})
    add_test(NAME windows.cp${cp}.host.command_line
      COMMAND ${ZOVUR_LUA_INTERPRETER} ${scripts_dir}/host_cli.lua ${scripts_dir} ${work} windows
              ${ZOVUR_WINDOWS_BUILD}/zovur.dll ${ZOVUR_WINDOWS_BUILD}/qvlua.dll
              ${ZOVUR_WINE} ${ZOVUR_WINDOWS_BUILD}/qvhost.exe)
    list(APPEND tests windows.cp${cp}.host.command_line)
  endif()
  foreach(kind plain seh sharedgcc)
    foreach(script ${scripts_${kind}})
      set(host qvhost.exe)
      if(script STREQUAL "bare_host")
        set(host qvhost-bare.exe)
      endif()
      set(name windows.cp${cp}.${test_prefix_${kind}}${script})
      set(work ${CMAKE_CURRENT_BINARY_DIR}/windows-work/cp${cp}/${test_prefix_${kind}}${script})
      file(MAKE_DIRECTORY ${work})
      # The expected code page follows the scripts folder, so that a run Wine quietly gave
      # another code page fails instead of repeating the other run.
      add_test(NAME ${name}
        COMMAND ${ZOVUR_WINE} ${host_dir_${kind}}/${host} ${host_args_${kind}}
                ${scripts_dir}/${script}.lua ${scripts_dir} ${cp}
        WORKING_DIRECTORY ${work})
      # A process that dies under Wine sometimes exits with 0: a run passes only when its
      # script finished clean, and fails whenever Wine reports a crash.
      set_tests_properties(${name} PROPERTIES
        PASS_REGULAR_EXPRESSION "(^|\n)[0-9]+ passed, 0 failed\r?(\n|$)"
        FAIL_REGULAR_EXPRESSION "wine: Unhandled|qvhost: ")
      list(APPEND tests ${name})
    endforeach()
  endforeach()
  # The docs' examples, run from examples/ as on Linux (script.docs).
  add_test(NAME windows.cp${cp}.docs
    COMMAND ${ZOVUR_WINE} ${ZOVUR_WINDOWS_BUILD}/qvhost.exe --qva base.qva --qv2 patch.qv2
            ${scripts_dir}/docs.lua ${scripts_dir} ${cp}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/examples)
  set_tests_properties(windows.cp${cp}.docs PROPERTIES
    PASS_REGULAR_EXPRESSION "(^|\n)[0-9]+ passed, 0 failed\r?(\n|$)"
    FAIL_REGULAR_EXPRESSION "wine: Unhandled|qvhost: ")
  list(APPEND tests windows.cp${cp}.docs)
  # The module, the stand-in host and the scripts copied into a folder whose name holds a
  # space and a letter outside code page 932, and run from work folders there: the host takes
  # its own paths in UTF-16, and hands the scripts paths that the ANSI calls open.
  if(cp STREQUAL "932")
    set(copied "${CMAKE_BINARY_DIR}/windows-copied/zö vur")
    add_test(NAME windows.cp932.copied
      COMMAND ${CMAKE_COMMAND} -DFROM=${ZOVUR_WINDOWS_BUILD} -DTO=${copied}
              "-DFILES=qvhost.exe;qvhost-bare.exe;zovur.dll;qvlua.dll;lua51.dll;version_check.exe"
              -P ${PROJECT_SOURCE_DIR}/tests/windows/run_copied.cmake)
    add_test(NAME windows.cp932.copied.scripts
      COMMAND ${CMAKE_COMMAND} -DFROM=${PROJECT_SOURCE_DIR}/tests -DTO=${copied} -DFILES=scripts
              -P ${PROJECT_SOURCE_DIR}/tests/windows/run_copied.cmake)
    set_tests_properties(windows.cp932.copied windows.cp932.copied.scripts PROPERTIES
      FIXTURES_SETUP windows_copied LABELS windows)
    add_test(NAME windows.cp932.copied.version_resource
      COMMAND ${ZOVUR_WINE} ${copied}/version_check.exe ${copied}/zovur.dll ${PROJECT_VERSION})
    set(copied_tests windows.cp932.copied.version_resource)
    foreach(script ${script_tests} bare_host)
      set(host qvhost.exe)
      if(script STREQUAL "bare_host")
        set(host qvhost-bare.exe)
      endif()
      set(name windows.cp932.copied.${script})
      file(MAKE_DIRECTORY "${copied}/work/${script}")
      add_test(NAME ${name}
        COMMAND ${ZOVUR_WINE} ${copied}/${host} ${copied}/scripts/${script}.lua ${copied}/scripts
                ${cp}
        WORKING_DIRECTORY ${copied}/work/${script})
      set_tests_properties(${name} PROPERTIES
        PASS_REGULAR_EXPRESSION "(^|\n)[0-9]+ passed, 0 failed\r?(\n|$)"
        FAIL_REGULAR_EXPRESSION "wine: Unhandled|qvhost: ")
      list(APPEND copied_tests ${name})
    endforeach()
    list(APPEND tests ${copied_tests})
  endif()
  set_tests_properties(${tests} PROPERTIES
    ENVIRONMENT "${environment}"
    ENVIRONMENT_MODIFICATION "DISPLAY=unset:"
    FIXTURES_REQUIRED wine
    LABELS windows)
  if(cp STREQUAL "932")
    set_tests_properties(${copied_tests} PROPERTIES FIXTURES_REQUIRED "wine;windows_copied")
  endif()
endforeach()

# The release: version resource, reproducible bytes, the package, and old Windows versions.
include(${CMAKE_CURRENT_LIST_DIR}/WindowsReleaseSuite.cmake)
