# Cross-builds for Linux with one of Debian's g++-<triplet> cross compilers and
# runs what CTest starts under qemu-user (Debian: qemu-user). The preset names
# its target in release.json, which holds the rest:
#   cmake -S . -B build --toolchain cmake/linux-cross.cmake -DELABORAZIONI_TARGET=arm64

set(ELABORAZIONI_TARGET "" CACHE STRING "The target of release.json to build for, e.g. arm64")
if(NOT ELABORAZIONI_TARGET)
  message(FATAL_ERROR "cmake/linux-cross.cmake needs ELABORAZIONI_TARGET, a target of release.json")
endif()
# The configure checks' own builds read this file again and need the same.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ELABORAZIONI_TARGET)
include(${CMAKE_CURRENT_LIST_DIR}/manifest.cmake)
elaborazioni_target(${ELABORAZIONI_TARGET})

set(triplet ${ELABORAZIONI_TARGET_TRIPLET})
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${ELABORAZIONI_TARGET_PROCESSOR})

# The GCC of this Debian release, as release.json names it; elsewhere the
# system's default cross compiler.
if(ELABORAZIONI_GCC_VERSION)
  set(suffix -${ELABORAZIONI_GCC_VERSION})
else()
  set(suffix "")
endif()
find_program(ELABORAZIONI_CROSS_C_COMPILER NAMES ${triplet}-gcc${suffix})
find_program(ELABORAZIONI_CROSS_CXX_COMPILER NAMES ${triplet}-g++${suffix})
if(NOT ELABORAZIONI_CROSS_C_COMPILER OR NOT ELABORAZIONI_CROSS_CXX_COMPILER)
  message(FATAL_ERROR "No cross compiler ${triplet}-g++${suffix}: install Debian's g++${suffix}-${triplet}")
endif()
set(CMAKE_C_COMPILER ${ELABORAZIONI_CROSS_C_COMPILER})
set(CMAKE_CXX_COMPILER ${ELABORAZIONI_CROSS_CXX_COMPILER})

# Libraries and packages come from the target's sysroot, never from the host.
set(sysroot /usr/${triplet})
set(CMAKE_FIND_ROOT_PATH ${sysroot})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(qemu qemu-${ELABORAZIONI_TARGET_EMULATOR})
find_program(ELABORAZIONI_QEMU_PROGRAM NAMES ${qemu} ${qemu}-static)
if(NOT ELABORAZIONI_QEMU_PROGRAM)
  set(ELABORAZIONI_QEMU_PROGRAM ${qemu})
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${ELABORAZIONI_QEMU_PROGRAM})
# The first processor model release.json names, if any.
if(ELABORAZIONI_TARGET_CPUS)
  list(GET ELABORAZIONI_TARGET_CPUS 0 cpu)
  list(APPEND CMAKE_CROSSCOMPILING_EMULATOR -cpu ${cpu})
endif()

if(ELABORAZIONI_TARGET_LIBC STREQUAL "cross")
  # The cross compiler's own C library and C++ runtime, in its sysroot. -L
  # gives qemu the sysroot's loader for dynamically linked test programs. Its
  # library path keeps the loader from taking the host's /etc/ld.so.cache,
  # which may name host libraries of the same word size (i386 on x86-64).
  list(APPEND CMAKE_CROSSCOMPILING_EMULATOR -L ${sysroot} -E LD_LIBRARY_PATH=${sysroot}/lib)
  return()
endif()

# Debian's packages of the C library and C++ runtime for the target
# (libc6-dev:arm64 and the like) follow its security updates; the cross
# compiler's own do not. The compiler still looks in its sysroot first and
# never in the multiarch folders, so the search paths are given in full: its
# own headers (stddef.h and the like), then the multiarch ones.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-multiarch OUTPUT_VARIABLE multiarch
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpversion OUTPUT_VARIABLE gcc_version
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=include OUTPUT_VARIABLE gcc_include
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(gcc_libraries /usr/lib/gcc/${triplet}/${gcc_version})
if(NOT EXISTS /usr/lib/${multiarch}/libc.a OR NOT EXISTS ${gcc_libraries}/libstdc++.a)
  message(FATAL_ERROR "Linking Debian's ${multiarch} libraries needs Debian's libc6-dev, libstdc++-${gcc_version}-dev "
                      "and libgcc-${gcc_version}-dev for that architecture: dpkg --add-architecture <arch>, "
                      "then apt-get install libc6-dev:<arch> libstdc++-${gcc_version}-dev:<arch> "
                      "libgcc-${gcc_version}-dev:<arch>")
endif()
set(c_includes "-isystem ${gcc_include} -isystem /usr/include/${multiarch} -isystem /usr/include")
set(CMAKE_C_FLAGS_INIT "-nostdinc ${c_includes}")
set(CMAKE_CXX_FLAGS_INIT
    "-nostdinc -isystem /usr/include/c++/${gcc_version} -isystem /usr/include/${multiarch}/c++/${gcc_version} \
-isystem /usr/include/c++/${gcc_version}/backward ${c_includes}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-B${gcc_libraries}/ -B/usr/lib/${multiarch}/")
