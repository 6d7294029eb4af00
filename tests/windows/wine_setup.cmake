cmake_minimum_required(VERSION 3.20)
# Prepares what the Wine runs share: the Japanese locale (so that Wine can give code page 932
# and still create and find non-ASCII file names) and the Wine prefix.
# Arguments: -DWINE=... -DWINEBOOT=... -DWINESERVER=... -DLOCALEDEF=... -DPREFIX=... -DLOCALES=...
if(NOT EXISTS ${LOCALES}/ja_JP.UTF-8/LC_CTYPE)
  file(MAKE_DIRECTORY ${LOCALES})
  execute_process(COMMAND ${LOCALEDEF} -i ja_JP -f UTF-8 ${LOCALES}/ja_JP.UTF-8
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT EXISTS ${LOCALES}/ja_JP.UTF-8/LC_CTYPE)
    message(FATAL_ERROR "localedef could not make ja_JP.UTF-8 (${rc}): ${out}")
  endif()
endif()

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
message(STATUS "Wine prefix ${PREFIX} and locales in ${LOCALES} are ready")
