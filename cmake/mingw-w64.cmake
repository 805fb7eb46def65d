# Cross-builds for Windows with MinGW-w64 (Debian: g++-mingw-w64-x86-64 for
# the triplet x86_64-w64-mingw32) and runs what CTest starts under Wine.
#   cmake --preset mingw

include(${CMAKE_CURRENT_LIST_DIR}/target.cmake)
if(NOT ELABORAZIONI_TRIPLET)
  message(FATAL_ERROR "cmake/mingw-w64.cmake builds for the mingw preset, which gives ELABORAZIONI_TRIPLET")
endif()
# The configure checks' own builds read this file again and need the same.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ELABORAZIONI_TRIPLET ELABORAZIONI_EMULATOR)
set(CMAKE_SYSTEM_NAME Windows)
string(REGEX REPLACE "-.*$" "" CMAKE_SYSTEM_PROCESSOR "${ELABORAZIONI_TRIPLET}")

set(mingw_triple ${ELABORAZIONI_TRIPLET})
# Debian's plain x86_64-w64-mingw32-g++ is the win32-threads variant, whose
# libstdc++ (before GCC 13) has no std::mutex; GoogleTest needs one.
find_program(MINGW_C_COMPILER NAMES ${mingw_triple}-gcc-posix ${mingw_triple}-gcc REQUIRED)
find_program(MINGW_CXX_COMPILER NAMES ${mingw_triple}-g++-posix ${mingw_triple}-g++ REQUIRED)
set(CMAKE_C_COMPILER ${MINGW_C_COMPILER})
set(CMAKE_CXX_COMPILER ${MINGW_CXX_COMPILER})
set(CMAKE_RC_COMPILER ${mingw_triple}-windres)

# Libraries and packages come from the Windows sysroot, never from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${mingw_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# A full path: the terminal test starts it with execv.
find_program(WINE_PROGRAM ${ELABORAZIONI_EMULATOR})
if(NOT WINE_PROGRAM)
  set(WINE_PROGRAM ${ELABORAZIONI_EMULATOR})
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${WINE_PROGRAM})
