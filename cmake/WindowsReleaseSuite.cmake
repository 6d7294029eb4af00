# The release checks of the Windows build, from the native build (WindowsSuite.cmake includes
# this after its own runs and reuses their prefix, locales and script list): the version
# resource read back under Wine, the same bytes from a second build in other folders, the
# package unpacked and the script suite run against its DLL, and the script suite with Wine
# reporting Windows XP and Windows 98.

set(release_work ${CMAKE_BINARY_DIR}/windows-release)

# wine_environment(VAR CODE_PAGE): the environment of a Wine run in that code page.
function(wine_environment var cp)
  set(${var} WINEPREFIX=${wine_prefix} WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml="
      LANG=${locale_${cp}} LC_ALL=${locale_${cp}} LOCPATH=${wine_locales}
      ZOVUR_VERSION=${PROJECT_VERSION} PARENT_SCOPE)
endfunction()
wine_environment(environment_1252 1252)

# add_script_runs(PREFIX HOST_SUFFIX CODE_PAGE [ARG...]): the whole script suite under Wine,
# with qvhost${HOST_SUFFIX}.exe and its bare twin, each script given the scripts folder, the
# code page and ARGs; the names are PREFIX.<script>.
function(add_script_runs prefix host_suffix cp)
  set(names "")
  foreach(script ${script_tests} bare_host)
    if(script IN_LIST SKIP_SCRIPTS)
      continue()
    endif()
    set(host qvhost${host_suffix}.exe)
    if(script STREQUAL "bare_host")
      set(host qvhost-bare${host_suffix}.exe)
    endif()
    set(work ${release_work}/${prefix}/${script})
    file(MAKE_DIRECTORY ${work})
    add_test(NAME ${prefix}.${script}
      COMMAND ${ZOVUR_WINE} ${ZOVUR_WINDOWS_BUILD}/${host} ${ARGN}
              ${scripts_dir}/${script}.lua ${scripts_dir} ${cp} ${SCRIPT_ARGS}
      WORKING_DIRECTORY ${work})
    # A process that dies under Wine sometimes exits with 0: a run passes only when its
    # script finished clean, and fails whenever Wine reports a crash.
    set_tests_properties(${prefix}.${script} PROPERTIES
      PASS_REGULAR_EXPRESSION "(^|\n)[0-9]+ passed, 0 failed\r?(\n|$)"
      FAIL_REGULAR_EXPRESSION "wine: Unhandled|qvhost: ")
    list(APPEND names ${prefix}.${script})
  endforeach()
  wine_environment(environment ${cp})
  set_tests_properties(${names} PROPERTIES
    ENVIRONMENT "${environment}"
    ENVIRONMENT_MODIFICATION "DISPLAY=unset:"
    FIXTURES_REQUIRED "wine;${FIXTURES}"
    LABELS windows)
endfunction()

# ---- the version resource, as Windows shows it in the file's properties ----

add_test(NAME windows.module.version_resource
  COMMAND ${ZOVUR_WINE} ${ZOVUR_WINDOWS_BUILD}/version_check.exe
          ${ZOVUR_WINDOWS_BUILD}/zovur.dll ${PROJECT_VERSION})

# ---- the same bytes from a second build of the same sources, in other folders ----

cmake_host_system_information(RESULT jobs QUERY NUMBER_OF_LOGICAL_CORES)
add_test(NAME windows.module.reproducible
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR} -DFIRST=${ZOVUR_WINDOWS_BUILD}
          -DWORK=${CMAKE_BINARY_DIR}/windows-again -DBUILD_TYPE=${CMAKE_BUILD_TYPE}
          -DJOBS=${jobs}
          -P ${PROJECT_SOURCE_DIR}/tests/windows/reproducible.cmake)
set_tests_properties(windows.module.reproducible PROPERTIES LABELS windows)

# ---- the package: made, unpacked, and its DLL run ----

set(package_root ${release_work}/package/unpacked/zovur-${PROJECT_VERSION}-win32)
add_test(NAME windows.package
  COMMAND ${CMAKE_COMMAND} -DCPACK=${CMAKE_CPACK_COMMAND} -DBUILD=${ZOVUR_WINDOWS_BUILD}
          -DOUT=${release_work}/package -DSOURCE=${PROJECT_SOURCE_DIR}
          -DVERSION=${PROJECT_VERSION} -DOBJDUMP=${ZOVUR_MINGW_OBJDUMP}
          -P ${PROJECT_SOURCE_DIR}/tests/windows/package.cmake)
set_tests_properties(windows.package PROPERTIES FIXTURES_SETUP package LABELS windows)

# A host's C file compiles against the packaged header alone, as C and C++.
add_test(NAME windows.package.header
  COMMAND ${CMAKE_COMMAND} -DCC=${ZOVUR_MINGW_CC} -DINCLUDE=${package_root}/include
          -DSOURCE=${PROJECT_SOURCE_DIR}/tests/windows/host_header.c
          -DOUT=${release_work}/package/header
          -P ${PROJECT_SOURCE_DIR}/tests/windows/host_header.cmake)
set_tests_properties(windows.package.header PROPERTIES FIXTURES_REQUIRED package LABELS windows)

add_test(NAME windows.package.pe_tables
  COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${ZOVUR_MINGW_OBJDUMP} -DNM=${ZOVUR_MINGW_NM}
          -DDLL=${package_root}/zovur.dll -DSYMBOLS=${ZOVUR_WINDOWS_BUILD}/zovur.dll
          -DMINIMUM_WINDOWS=${ZOVUR_MINIMUM_WINDOWS} -DMINIMUM_PROCESSOR=i686
          -P ${PROJECT_SOURCE_DIR}/tests/windows/check_pe.cmake)
set_tests_properties(windows.package.pe_tables PROPERTIES FIXTURES_REQUIRED package LABELS windows)

add_test(NAME windows.package.version_resource
  COMMAND ${ZOVUR_WINE} ${ZOVUR_WINDOWS_BUILD}/version_check.exe
          ${package_root}/zovur.dll ${PROJECT_VERSION})
set_tests_properties(windows.module.version_resource windows.package.version_resource PROPERTIES
  ENVIRONMENT "${environment_1252}"
  ENVIRONMENT_MODIFICATION "DISPLAY=unset:"
  FIXTURES_REQUIRED "wine;package"
  LABELS windows)

set(FIXTURES package)
set(SCRIPT_ARGS "")
add_script_runs(windows.package.cp1252 "" 1252 --module ${package_root}/zovur.dll)

# ---- older Windows: Wine reports XP (NT family) or 98 (before NT, the ANSI file query) ----

set(old_windows winxp win98)
add_test(NAME windows.wine_versions
  COMMAND ${CMAKE_COMMAND} -DWINE=${ZOVUR_WINE} -DPREFIX=${wine_prefix}
          -DHOSTS=${ZOVUR_WINDOWS_BUILD} "-DVERSIONS=${old_windows}"
          -P ${PROJECT_SOURCE_DIR}/tests/windows/wine_versions.cmake)
set_tests_properties(windows.wine_versions PROPERTIES
  FIXTURES_SETUP wine_versions FIXTURES_REQUIRED wine LABELS windows)

# Each run checks the version it got (testlib.lua, from the argument after the code page).
set(FIXTURES wine_versions)
set(SCRIPT_ARGS winxp)
add_script_runs(windows.winxp.cp1252 -winxp 1252)
set(SCRIPT_ARGS win98)
# The host's own fault handling probes the lowest page, which Wine leaves readable for a
# program it runs as one for Windows 98: that script tests the host there, not the module.
set(SKIP_SCRIPTS handlers)
add_script_runs(windows.win98.cp1252 -win98 1252)
add_script_runs(windows.win98.cp932 -win98 932)
