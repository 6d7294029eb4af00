# Cross build of the 32-bit Windows DLL and its stand-in host with Debian's MinGW-w64
# (win32 thread model, DWARF exceptions).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(ZOVUR_MINGW_PREFIX i686-w64-mingw32)
# The win32 thread model keeps libwinpthread out of the module's imports.
find_program(CMAKE_C_COMPILER REQUIRED
             NAMES ${ZOVUR_MINGW_PREFIX}-gcc-win32 ${ZOVUR_MINGW_PREFIX}-gcc)
find_program(CMAKE_CXX_COMPILER REQUIRED
             NAMES ${ZOVUR_MINGW_PREFIX}-g++-win32 ${ZOVUR_MINGW_PREFIX}-g++)
find_program(CMAKE_RC_COMPILER NAMES ${ZOVUR_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ZOVUR_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C and C++ runtimes go inside each binary: a host loads the DLL with only system DLLs
# and the bridge beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
