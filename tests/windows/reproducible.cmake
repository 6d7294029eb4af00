cmake_minimum_required(VERSION 3.20)
# Builds zovur.dll a second time, from a copy of the sources in another folder and in another
# build folder, and fails unless its bytes are the first build's: the linked DLL, the released
# (stripped) DLL and its debug symbols. The second build is the module alone, as
# scripts/package.sh makes it: no Lua, and the bridge's exports alone to link against.
# Arguments: -DSOURCE=... -DFIRST=<the first Windows build> -DWORK=... -DBUILD_TYPE=... -DJOBS=...
set(copy ${WORK}/sources-elsewhere)
set(build ${WORK}/a/longer/build/folder)

# What the module's build reads; a fresh copy keeps the sources' times, so an unchanged source
# is not built again.
file(REMOVE_RECURSE ${copy})
file(COPY ${SOURCE}/CMakeLists.txt ${SOURCE}/cmake ${SOURCE}/src ${SOURCE}/include
     ${SOURCE}/host DESTINATION ${copy})

if(NOT EXISTS ${build}/CMakeCache.txt)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${copy} -B ${build}
            -DCMAKE_TOOLCHAIN_FILE=${copy}/cmake/mingw-i686.cmake
            -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DZOVUR_TESTS=OFF -DZOVUR_MODULE_ONLY=ON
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
