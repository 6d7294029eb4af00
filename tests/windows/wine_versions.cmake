cmake_minimum_required(VERSION 3.20)
# Makes Wine report an old Windows to copies of the stand-in hosts: for each VERSION (a name
# Wine knows, e.g. winxp), qvhost-VERSION.exe and qvhost-bare-VERSION.exe beside the hosts,
# with that version set for them alone in the prefix (AppDefaults), so that the other runs
# sharing the prefix keep Wine's default.
# Arguments: -DWINE=... -DPREFIX=... -DHOSTS=<folder of qvhost.exe> -DVERSIONS=winxp;win98
set(registry "REGEDIT4\n")
foreach(version IN LISTS VERSIONS)
  foreach(host qvhost qvhost-bare)
    file(COPY_FILE ${HOSTS}/${host}.exe ${HOSTS}/${host}-${version}.exe ONLY_IF_DIFFERENT)
    string(APPEND registry "\n[HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\"
                           "${host}-${version}.exe]\n\"Version\"=\"${version}\"\n")
  endforeach()
endforeach()

set(ENV{WINEPREFIX} ${PREFIX})
set(ENV{WINEDEBUG} -all)
set(ENV{WINEDLLOVERRIDES} "mscoree,mshtml=")
unset(ENV{DISPLAY})
set(file ${PREFIX}/zovur-versions.reg)
file(WRITE ${file} "${registry}")
execute_process(COMMAND ${WINE} reg import Z:${file} RESULT_VARIABLE rc
                OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "wine reg import could not set the Windows versions (${rc}): ${out}")
endif()
message(STATUS "Wine reports ${VERSIONS} to qvhost-<version>.exe and qvhost-bare-<version>.exe")
