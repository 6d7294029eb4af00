# The Windows stand-in host: Lua 5.1 as lua51.dll, the bridge qvlua.dll on it, and (from the
# top level) qvhost.exe. Lua's sources come from Debian's lua5.1 source package, fetched into
# the build tree; they never enter the repository.

# A build of the module alone (scripts/package.sh, and the suite's second build, which checks
# that the bytes repeat) fetches and builds no Lua: its bridge is host/qvlua_exports.c, the
# seven QL_ exports with nothing behind them, all that linking the module needs. Its import
# library names the same functions as the stand-in bridge's, in the same place in the build
# tree (ld orders a DLL's imports by the path it read each import library from), so the
# module's bytes are those of a full build.
option(ZOVUR_MODULE_ONLY "Build only zovur.dll and its package: no Lua, no stand-in host" OFF)
if(ZOVUR_MODULE_ONLY)
  add_library(qvlua SHARED host/qvlua_exports.c)
  target_include_directories(qvlua PUBLIC include)
  set_target_properties(qvlua PROPERTIES PREFIX "" OUTPUT_NAME qvlua)
  set(ZOVUR_TESTS OFF)
  return()
endif()

set(ZOVUR_LUA_SOURCE_DIR "" CACHE PATH
    "An unpacked Lua 5.1 source tree to use instead of fetching Debian's lua5.1 source package")

if(ZOVUR_LUA_SOURCE_DIR)
  set(lua_root ${ZOVUR_LUA_SOURCE_DIR})
else()
  set(lua_fetch ${CMAKE_BINARY_DIR}/lua-source)
  file(GLOB lua_root LIST_DIRECTORIES true ${lua_fetch}/lua5.1-*)
  if(NOT lua_root)
    message(STATUS "Fetching Lua 5.1 with apt-get source lua5.1")
    file(MAKE_DIRECTORY ${lua_fetch})
    execute_process(COMMAND apt-get source lua5.1
      WORKING_DIRECTORY ${lua_fetch} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
    file(GLOB lua_root LIST_DIRECTORIES true ${lua_fetch}/lua5.1-*)
    if(NOT rc EQUAL 0 OR NOT lua_root)
      message(FATAL_ERROR "apt-get source lua5.1 failed (scripts/install-deps.sh adds the deb-src "
                          "line and dpkg-dev); or set ZOVUR_LUA_SOURCE_DIR.\n${err}")
    endif()
  endif()
endif()
set(lua_src ${lua_root}/src)
if(NOT EXISTS ${lua_src}/lapi.c)
  message(FATAL_ERROR "no Lua 5.1 sources in ${lua_src}")
endif()

# One Lua in the process: the host, the bridge and package.loadlib's modules all share it.
set(lua_modules lapi lcode ldebug ldo ldump lfunc lgc llex lmem lobject lopcodes lparser
    lstate lstring ltable ltm lundump lvm lzio
    lauxlib lbaselib ldblib liolib lmathlib loslib ltablib lstrlib loadlib linit)
list(TRANSFORM lua_modules PREPEND ${lua_src}/)
list(TRANSFORM lua_modules APPEND .c)
# zovur_add_lua(TARGET SOURCE...): Lua 5.1 as lua51.dll.
function(zovur_add_lua target)
  add_library(${target} SHARED ${ARGN})
  # Lua's own code is not held to this project's warning flags.
  set_property(TARGET ${target} PROPERTY COMPILE_OPTIONS "")
  target_compile_definitions(${target} PRIVATE LUA_BUILD_AS_DLL)
  target_include_directories(${target} SYSTEM INTERFACE ${lua_src})
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME lua51)
endfunction()

# zovur_add_bridge(TARGET LUA): the stand-in bridge library, the QL_ functions on that Lua, as
# qvlua.dll. Its users get Lua with it, the way the host does.
function(zovur_add_bridge target lua)
  add_library(${target} SHARED host/qvlua.c)
  target_include_directories(${target} PUBLIC include host)
  target_link_libraries(${target} PUBLIC ${lua})
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME qvlua)
endfunction()

zovur_add_lua(lua51 ${lua_modules})
zovur_add_bridge(qvlua lua51)

# The same Lua raising and catching its errors as structured exceptions, as an MSVC build of
# Lua compiled as C++ does: host/lua_seh.c is ldo.c built that way. It lives in seh/ with its
# bridge and host (the top level adds the host).
set(seh_modules ${lua_modules})
list(REMOVE_ITEM seh_modules ${lua_src}/ldo.c)
zovur_add_lua(lua51-seh ${seh_modules} host/lua_seh.c)
target_include_directories(lua51-seh PRIVATE ${lua_src})
set_target_properties(lua51-seh PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/seh ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/seh)
zovur_add_bridge(qvlua-seh lua51-seh)

# Checks of the platform operations that no script reaches; run under Wine by the native
# build's suite. It exports QVAGetFile as a host executable does.
add_executable(platform_check tests/windows/platform_check.cpp)
target_link_libraries(platform_check PRIVATE zovur_objects qvlua)
set_target_properties(platform_check PROPERTIES ENABLE_EXPORTS ON)

# Counts the module's heap allocations per call and fails each in turn (tests/allocations.cpp);
# run under Wine by the native build's suite. It exports the archive entry points as a host
# executable does.
add_executable(allocations tests/allocations.cpp)
target_link_libraries(allocations PRIVATE qvlua shell32)
set_target_properties(allocations PROPERTIES ENABLE_EXPORTS ON)

# Loads, uses and unloads the module again and again, and with every TLS index taken
# (tests/windows/reload_check.cpp); run under Wine by the native build's suite.
add_executable(reload_check tests/windows/reload_check.cpp)
target_link_libraries(reload_check PRIVATE qvlua shell32)
set_target_properties(reload_check PROPERTIES ENABLE_EXPORTS ON)

# Reads a DLL's version resource back as Windows reads it; run under Wine by the native build.
add_executable(version_check tests/windows/version_check.cpp)
target_link_libraries(version_check PRIVATE version shell32)

# This tree's tests need a Linux host to run them: the native build registers them and runs
# them under Wine (cmake/WindowsSuite.cmake).
if(ZOVUR_TESTS)
  message(STATUS "Windows build: tests are run from a native build, under Wine")
  set(ZOVUR_TESTS OFF)
endif()
