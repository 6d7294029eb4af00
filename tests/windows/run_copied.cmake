cmake_minimum_required(VERSION 3.20)
# Copies FILES (files or folders) from FROM into TO, then, when PROGRAM is given, runs
# `WINE TO/PROGRAM ARGS` there; fails as it fails.
# Arguments: -DWINE=... -DFROM=... -DTO=... -DFILES=a;b [-DPROGRAM=... -DARGS=...]
file(MAKE_DIRECTORY ${TO})
foreach(f IN LISTS FILES)
  file(COPY ${FROM}/${f} DESTINATION ${TO})
endforeach()
if(NOT PROGRAM)
  return()
endif()
execute_process(COMMAND ${WINE} ${TO}/${PROGRAM} ${ARGS} WORKING_DIRECTORY ${TO}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} failed (${rc})")
endif()
