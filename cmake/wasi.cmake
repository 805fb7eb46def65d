# Builds WebAssembly modules for WASI preview 1 with Debian's clang and its
# WASI C library and libc++ (wasi-libc, libc++-NN-dev-wasm32 and the like,
# the packages its preset names), and runs what CTest starts under
# Node.js's WASI (Debian: nodejs), through cmake/wasi-run.sh and the
# launcher that the web ZIP holds (app/elaborazioni-node.sh).
#   cmake --preset wasm

set(CMAKE_SYSTEM_NAME WASI)
set(CMAKE_SYSTEM_PROCESSOR wasm32)
list(APPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR})
include(${CMAKE_CURRENT_LIST_DIR}/target.cmake)
if(NOT ELABORAZIONI_TRIPLET)
  message(FATAL_ERROR "cmake/wasi.cmake builds for the wasm preset, which gives ELABORAZIONI_TRIPLET")
endif()
# The configure checks' own builds read this file again and need the same.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ELABORAZIONI_TRIPLET ELABORAZIONI_PACKAGES ELABORAZIONI_CLANG_VERSIONS)
set(triplet ${ELABORAZIONI_TRIPLET})

# This Debian release's clang, as release.json names it.
elaborazioni_compiler_version(clang clang)
set(suffix "")
if(clang)
  set(suffix -${clang})
endif()
find_program(ELABORAZIONI_WASI_C_COMPILER NAMES clang${suffix})
find_program(ELABORAZIONI_WASI_CXX_COMPILER NAMES clang++${suffix})
if(NOT ELABORAZIONI_WASI_C_COMPILER OR NOT ELABORAZIONI_WASI_CXX_COMPILER)
  string(REPLACE "@clang@" "${clang}" packages "${ELABORAZIONI_PACKAGES}")
  list(JOIN packages " " packages)
  message(FATAL_ERROR "No clang++${suffix}: install Debian's ${packages}")
endif()
set(CMAKE_C_COMPILER ${ELABORAZIONI_WASI_C_COMPILER})
set(CMAKE_CXX_COMPILER ${ELABORAZIONI_WASI_CXX_COMPILER})
set(CMAKE_C_COMPILER_TARGET ${triplet})
set(CMAKE_CXX_COMPILER_TARGET ${triplet})
# Where Debian puts the clang tools that match it.
get_filename_component(llvm_bin "${ELABORAZIONI_WASI_CXX_COMPILER}" REALPATH)
get_filename_component(llvm_bin "${llvm_bin}" DIRECTORY)
set(CMAKE_AR "${llvm_bin}/llvm-ar" CACHE FILEPATH "")
set(CMAKE_RANLIB "${llvm_bin}/llvm-ranlib" CACHE FILEPATH "")
set(CMAKE_STRIP "${llvm_bin}/llvm-strip" CACHE FILEPATH "")

# Headers from WASI's C library and libc++ and clang's own, and never from
# the host: clang would otherwise look in /usr/include after WASI's folder,
# and a header that WASI lacks would come from the host's C library.
execute_process(COMMAND "${ELABORAZIONI_WASI_CXX_COMPILER}" -print-resource-dir OUTPUT_VARIABLE resource_dir
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(c_includes "-isystem ${resource_dir}/include -isystem /usr/include/${triplet}")
set(CMAKE_C_FLAGS_INIT "-nostdinc ${c_includes}")
# WASI's libc++abi has no exceptions.
set(CMAKE_CXX_FLAGS_INIT "-nostdinc -isystem /usr/include/${triplet}/c++/v1 ${c_includes} -fno-exceptions")
# At -O1 and above clang's link runs binaryen's wasm-opt where one is on
# PATH, and Debian 12's rejects clang 16's output: the link is at -O0, after
# the build type's flags; the code is optimised all the same.
# The compile flags reach the link too, where -nostdinc means nothing.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-L/usr/lib/${triplet} -O0 -Wno-unused-command-line-argument")

set(CMAKE_FIND_ROOT_PATH /usr/lib/${triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# A full path: the terminal test starts it with execv.
find_program(ELABORAZIONI_SH sh REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${ELABORAZIONI_SH} ${CMAKE_CURRENT_LIST_DIR}/wasi-run.sh)
