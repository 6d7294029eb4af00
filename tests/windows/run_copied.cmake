cmake_minimum_required(VERSION 3.20)
# Copies FILES from FROM into TO, then runs `WINE TO/PROGRAM ARGS` there; fails as it fails.
# Arguments: -DWINE=... -DFROM=... -DTO=... -DFILES=a;b -DPROGRAM=... -DARGS=...
file(MAKE_DIRECTORY ${TO})
foreach(f IN LISTS FILES)
  file(COPY ${FROM}/${f} DESTINATION ${TO})
endforeach()
execute_process(COMMAND ${WINE} ${TO}/${PROGRAM} ${ARGS} WORKING_DIRECTORY ${TO}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} failed (${rc})")
endif()
