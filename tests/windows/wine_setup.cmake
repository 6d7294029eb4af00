cmake_minimum_required(VERSION 3.20)
# Prepares what the Wine runs share: the Japanese and Hindi locales (so that Wine can give code
# pages 932 and 65001 and still create and find non-ASCII file names) and the Wine prefix.
# With -DSTOP=ON it stops the prefix's server instead, once the runs are over.
# Arguments: -DWINE=... -DWINEBOOT=... -DWINESERVER=... -DLOCALEDEF=... -DPREFIX=... -DLOCALES=...
#            [-DSTOP=ON]
if(STOP)
  set(ENV{WINEPREFIX} ${PREFIX})
  execute_process(COMMAND ${WINESERVER} -k OUTPUT_QUIET ERROR_QUIET)
  return()
endif()
foreach(locale ja_JP hi_IN)
  if(NOT EXISTS ${LOCALES}/${locale}.UTF-8/LC_CTYPE)
    file(MAKE_DIRECTORY ${LOCALES})
    execute_process(COMMAND ${LOCALEDEF} -i ${locale} -f UTF-8 ${LOCALES}/${locale}.UTF-8
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT EXISTS ${LOCALES}/${locale}.UTF-8/LC_CTYPE)
      message(FATAL_ERROR "localedef could not make ${locale}.UTF-8 (${rc}): ${out}")
    endif()
  endif()
endforeach()

set(ENV{WINEPREFIX} ${PREFIX})
set(ENV{WINEDEBUG} -all)
set(ENV{WINEDLLOVERRIDES} "mscoree,mshtml=")
set(ENV{LANG} C.UTF-8)
set(ENV{LC_ALL} C.UTF-8)
unset(ENV{DISPLAY})
if(NOT EXISTS ${PREFIX}/system.reg)
  execute_process(COMMAND ${WINEBOOT} -i RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  # wineboot returns before the prefix is written out; the server finishes it.
  execute_process(COMMAND ${WINESERVER} -w)
  if(NOT EXISTS ${PREFIX}/system.reg)
    message(FATAL_ERROR "wineboot could not make the prefix ${PREFIX} (${rc}): ${out}")
  endif()
endif()
# The prefix's server stays up for the whole run (the fixture's cleanup stops it): left to end
# by itself between two runs, it resets the connection of a run that starts as it goes. A
# server still up from an earlier run (nothing else uses this prefix) makes way for it. The
# server and the services that Wine starts with its first program stay in the background, so
# they are started here with their output going nowhere: a test's output they held would keep
# ctest waiting for it.
execute_process(COMMAND ${WINESERVER} -k OUTPUT_QUIET ERROR_QUIET)
execute_process(COMMAND ${WINESERVER} -w OUTPUT_QUIET ERROR_QUIET)
execute_process(COMMAND sh -c "\"$0\" -p && \"$1\" cmd.exe /c exit" ${WINESERVER} ${WINE}
                INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "could not start the prefix's server and services (${rc})")
endif()
message(STATUS "Wine prefix ${PREFIX} and locales in ${LOCALES} are ready")
