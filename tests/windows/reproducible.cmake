cmake_minimum_required(VERSION 3.20)
# Builds zovur.dll a second time, from a copy of the sources in another folder and in another
# build folder, and fails unless its bytes are the first build's: the linked DLL, the released
# (stripped) DLL and its debug symbols. Only the module and its bridge are built again, on the
# first build's Lua (its import library and sources).
# Arguments: -DSOURCE=... -DFIRST=<the first Windows build> -DWORK=... -DBUILD_TYPE=... -DJOBS=...
#            [-DLUA_SOURCE=<the Lua source tree the first build used>]
set(copy ${WORK}/sources-elsewhere)
set(build ${WORK}/a/longer/build/folder)

# What the module's build reads; a fresh copy keeps the sources' times, so an unchanged source
# is not built again.
file(REMOVE_RECURSE ${copy})
file(COPY ${SOURCE}/CMakeLists.txt ${SOURCE}/cmake ${SOURCE}/src ${SOURCE}/host
     DESTINATION ${copy})

if(NOT LUA_SOURCE)
  file(GLOB LUA_SOURCE LIST_DIRECTORIES true ${FIRST}/lua-source/lua5.1-*)
endif()

if(NOT EXISTS ${build}/CMakeCache.txt)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${copy} -B ${build}
            -DCMAKE_TOOLCHAIN_FILE=${copy}/cmake/mingw-i686.cmake
            -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DZOVUR_TESTS=OFF
            -DZOVUR_LUA_IMPORT_LIBRARY=${FIRST}/liblua51.dll.a -DZOVUR_LUA_SOURCE_DIR=${LUA_SOURCE}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "configuring the second build failed:\n${out}")
  endif()
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${build} --target zovur_release -j ${JOBS}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the second build failed:\n${out}")
endif()

foreach(file zovur.dll release/zovur.dll release/zovur.dll.debug)
  execute_process(COMMAND cmp ${FIRST}/${file} ${build}/${file}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${file} differs between two builds of the same sources: ${out}")
  endif()
  file(SIZE ${FIRST}/${file} size)
  file(SHA256 ${FIRST}/${file} sum)
  message(STATUS "${file}: the same ${size} bytes from both builds, SHA-256 ${sum}")
endforeach()
