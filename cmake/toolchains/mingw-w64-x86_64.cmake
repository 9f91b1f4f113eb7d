# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 compilers (the
# posix thread model, which std::thread and friends need), linked statically
# so that the programs need no MinGW DLL (libgcc, libstdc++, winpthread).
#
# The libraries come from the prefix scripts/windows-deps builds; name it
# with -DQELVARN_WINDOWS_PREFIX=... or the environment variable of that name
# (scripts/windows-deps --prefix prints it). Only that prefix is searched for
# libraries, headers and packages; programs (python3, brotli, npm) are the
# build machine's own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QELVARN_WINDOWS_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QELVARN_WINDOWS_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QELVARN_WINDOWS_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QELVARN_WINDOWS_TRIPLE}-windres)
set(CMAKE_AR ${QELVARN_WINDOWS_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${QELVARN_WINDOWS_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT QELVARN_WINDOWS_PREFIX AND DEFINED ENV{QELVARN_WINDOWS_PREFIX})
  set(QELVARN_WINDOWS_PREFIX "$ENV{QELVARN_WINDOWS_PREFIX}")
endif()
if(NOT QELVARN_WINDOWS_PREFIX)
  message(FATAL_ERROR "Set QELVARN_WINDOWS_PREFIX to the prefix of the Windows libraries (scripts/windows-deps --prefix)")
endif()
# try_compile projects see the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QELVARN_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH ${QELVARN_WINDOWS_PREFIX} /usr/${QELVARN_WINDOWS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# The programs run here under Wine (tests, and gtest's test listing).
find_program(QELVARN_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT QELVARN_WINE64)
  find_program(QELVARN_WINE64 wine64)
endif()
if(QELVARN_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../wine-run.sh ${CMAKE_BINARY_DIR}/wine-prefix)
endif()
