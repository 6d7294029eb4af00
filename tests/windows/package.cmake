cmake_minimum_required(VERSION 3.20)
# Makes the release package with CPack from the Windows build, unpacks it into OUT/unpacked,
# and fails unless it holds the stripped DLL, its debug symbols behind a working debug link,
# and the documentation.
# Arguments: -DCPACK=... -DBUILD=<the Windows build> -DOUT=... -DSOURCE=... -DVERSION=...
#            -DOBJDUMP=...
set(name zovur-${VERSION}-win32)
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT}/unpacked)
execute_process(COMMAND ${CPACK} --config ${BUILD}/CPackConfig.cmake -B ${OUT}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT EXISTS ${OUT}/${name}.zip)
  message(FATAL_ERROR "cpack made no ${name}.zip (${rc}):\n${out}")
endif()
file(READ ${OUT}/${name}.zip.sha256 listed)
file(SHA256 ${OUT}/${name}.zip sum)
if(NOT listed MATCHES "^${sum}")
  message(FATAL_ERROR "${name}.zip.sha256 says '${listed}', the zip's SHA-256 is ${sum}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${OUT}/${name}.zip
                WORKING_DIRECTORY ${OUT}/unpacked RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${name}.zip does not unpack")
endif()

# Exactly these files: the module, its symbols, the header and the documentation that exists.
set(root ${OUT}/unpacked/${name})
file(GLOB_RECURSE held RELATIVE ${root} ${root}/*)
set(expected zovur.dll zovur.dll.debug include/zovur.h README.md)
if(EXISTS ${SOURCE}/CHANGELOG.md)
  list(APPEND expected CHANGELOG.md)
endif()
file(GLOB docs RELATIVE ${SOURCE} ${SOURCE}/docs/*.md)
list(APPEND expected ${docs})
list(SORT held)
list(SORT expected)
if(NOT held STREQUAL expected)
  message(FATAL_ERROR "${name}.zip holds '${held}', expected '${expected}'")
endif()

# The DLL is the build's stripped one; its debug information comes from the symbol file,
# which objdump only reads when the debug link's checksum matches it.
execute_process(COMMAND cmp ${BUILD}/release/zovur.dll ${root}/zovur.dll RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the packaged zovur.dll is not the build's release/zovur.dll")
endif()
execute_process(COMMAND ${OBJDUMP} -h ${root}/zovur.dll OUTPUT_VARIABLE sections)
if(sections MATCHES "\\.debug_" OR NOT sections MATCHES "\\.gnu_debuglink")
  message(FATAL_ERROR "the packaged zovur.dll is not stripped with a debug link:\n${sections}")
endif()
execute_process(COMMAND ${OBJDUMP} --dwarf=info ${root}/zovur.dll
                WORKING_DIRECTORY ${root} OUTPUT_VARIABLE info ERROR_VARIABLE info)
if(NOT info MATCHES "loaded from zovur\\.dll\\.debug" OR NOT info MATCHES "qvtrdll\\.cpp")
  string(SUBSTRING "${info}" 0 2000 info)
  message(FATAL_ERROR "the debug link does not lead to the module's symbols:\n${info}")
endif()

set(documentation ${expected})
list(REMOVE_ITEM documentation zovur.dll zovur.dll.debug)
file(SIZE ${BUILD}/zovur.dll linked)
file(SIZE ${root}/zovur.dll stripped)
file(SIZE ${root}/zovur.dll.debug symbols)
file(SIZE ${OUT}/${name}.zip zipped)
message(STATUS "${name}.zip (${zipped} bytes, SHA-256 ${sum}): zovur.dll ${stripped} bytes "
               "(${linked} before stripping), zovur.dll.debug ${symbols} bytes; "
               "documentation: ${documentation}")
