cmake_minimum_required(VERSION 3.20)
# Compiles tests/windows/host_header.c against one folder's zovur.h alone (the unpacked
# package's include/), as C89, C99 and C++, with warnings as errors; fails on the first that
# does not compile.
# Arguments: -DCC=<MinGW-w64 gcc> -DINCLUDE=<the folder holding zovur.h> -DSOURCE=... -DOUT=...
if(NOT EXISTS ${INCLUDE}/zovur.h)
  message(FATAL_ERROR "no zovur.h in ${INCLUDE}")
endif()
file(MAKE_DIRECTORY ${OUT})
foreach(language "c;-std=c89" "c;-std=c99" "c++;-std=c++98")
  list(GET language 1 standard)
  execute_process(
    COMMAND ${CC} -x ${language} -Wall -Wextra -pedantic -Werror -I${INCLUDE}
            -c ${SOURCE} -o ${OUT}/host_header${standard}.o
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR
            "host_header.c does not compile with ${INCLUDE}/zovur.h as ${standard}:\n${out}")
  endif()
  message(STATUS "compiles as ${standard}")
endforeach()
