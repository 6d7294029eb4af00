# The Windows stand-in host: Lua 5.1 as lua51.dll, the bridge qvlua.dll on it, and (from the
# top level) qvhost.exe. Lua's sources come from Debian's lua5.1 source package, fetched into
# the build tree; they never enter the repository.

# A build of the module alone (the suite's second build, which checks that the bytes repeat)
# links the bridge through another build's import library and needs no Lua.
set(ZOVUR_QVLUA_IMPORT_LIBRARY "" CACHE FILEPATH
    "Build only zovur.dll, against this qvlua import library (libqvlua.dll.a) of another build")
if(ZOVUR_QVLUA_IMPORT_LIBRARY)
  add_library(qvlua INTERFACE)
  target_include_directories(qvlua INTERFACE src host)
  target_link_libraries(qvlua INTERFACE ${ZOVUR_QVLUA_IMPORT_LIBRARY})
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
add_library(lua51 SHARED ${lua_modules})
# Lua's own code is not held to this project's warning flags.
set_property(TARGET lua51 PROPERTY COMPILE_OPTIONS "")
target_compile_definitions(lua51 PRIVATE LUA_BUILD_AS_DLL)
target_include_directories(lua51 SYSTEM INTERFACE ${lua_src})
set_target_properties(lua51 PROPERTIES PREFIX "" OUTPUT_NAME lua51)

# Stand-in bridge library: the QL_ functions on Lua 5.1. Its users get Lua with it, the way
# the host does.
add_library(qvlua SHARED host/qvlua.c)
target_include_directories(qvlua PUBLIC src host)
target_link_libraries(qvlua PUBLIC lua51)
set_target_properties(qvlua PROPERTIES PREFIX "" OUTPUT_NAME qvlua)

# Checks of the platform operations that no script reaches; run under Wine by the native
# build's suite. It exports QVAGetFile as a host executable does.
add_executable(platform_check tests/windows/platform_check.cpp)
target_link_libraries(platform_check PRIVATE zovur_objects qvlua)
set_target_properties(platform_check PROPERTIES ENABLE_EXPORTS ON)

# Reads a DLL's version resource back as Windows reads it; run under Wine by the native build.
add_executable(version_check tests/windows/version_check.cpp)
target_link_libraries(version_check PRIVATE version)

# This tree's tests need a Linux host to run them: the native build registers them and runs
# them under Wine (cmake/WindowsSuite.cmake).
if(ZOVUR_TESTS)
  message(STATUS "Windows build: tests are run from a native build, under Wine")
  set(ZOVUR_TESTS OFF)
endif()
