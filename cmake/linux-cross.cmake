# Cross-builds for Linux with one of Debian's g++-<triplet> cross compilers and
# runs what CTest starts under qemu-user (Debian: qemu-user). The presets set
#   ELABORAZIONI_CROSS_TRIPLET  the GNU triplet, e.g. aarch64-linux-gnu
#   ELABORAZIONI_QEMU           qemu-user's name for the processor, e.g. aarch64
#   ELABORAZIONI_QEMU_CPU       optional: the processor model qemu emulates
#   ELABORAZIONI_MULTIARCH      optional: Debian's multiarch name for the target,
#                               e.g. aarch64-linux-gnu, to link the C library and
#                               C++ runtime of Debian's own packages for it
# so that by hand it is, for instance:
#   cmake -S . -B build --toolchain cmake/linux-cross.cmake \
#         -DELABORAZIONI_CROSS_TRIPLET=aarch64-linux-gnu -DELABORAZIONI_QEMU=aarch64

set(ELABORAZIONI_CROSS_TRIPLET "" CACHE STRING "GNU triplet of the target, e.g. aarch64-linux-gnu")
set(ELABORAZIONI_QEMU "" CACHE STRING "qemu-user's name for the target processor, e.g. aarch64")
set(ELABORAZIONI_QEMU_CPU "" CACHE STRING "Processor model for qemu-user's -cpu; empty for its default")
set(ELABORAZIONI_MULTIARCH "" CACHE STRING
    "Debian multiarch name whose libc6-dev and libstdc++-dev the program links; empty: the cross compiler's own")
if(NOT ELABORAZIONI_CROSS_TRIPLET OR NOT ELABORAZIONI_QEMU)
  message(FATAL_ERROR "cmake/linux-cross.cmake needs ELABORAZIONI_CROSS_TRIPLET and ELABORAZIONI_QEMU")
endif()
# The configure checks' own builds read this file again and need the same.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ELABORAZIONI_CROSS_TRIPLET ELABORAZIONI_QEMU
     ELABORAZIONI_QEMU_CPU ELABORAZIONI_MULTIARCH)

set(triplet ${ELABORAZIONI_CROSS_TRIPLET})
set(CMAKE_SYSTEM_NAME Linux)
string(REGEX REPLACE "-.*$" "" CMAKE_SYSTEM_PROCESSOR "${triplet}")

find_program(ELABORAZIONI_CROSS_C_COMPILER NAMES ${triplet}-gcc-12 ${triplet}-gcc)
find_program(ELABORAZIONI_CROSS_CXX_COMPILER NAMES ${triplet}-g++-12 ${triplet}-g++)
if(NOT ELABORAZIONI_CROSS_C_COMPILER OR NOT ELABORAZIONI_CROSS_CXX_COMPILER)
  message(FATAL_ERROR "No cross compiler for ${triplet}: install Debian's g++-${triplet}")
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

find_program(ELABORAZIONI_QEMU_PROGRAM NAMES qemu-${ELABORAZIONI_QEMU} qemu-${ELABORAZIONI_QEMU}-static)
if(NOT ELABORAZIONI_QEMU_PROGRAM)
  set(ELABORAZIONI_QEMU_PROGRAM qemu-${ELABORAZIONI_QEMU})
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${ELABORAZIONI_QEMU_PROGRAM})
if(ELABORAZIONI_QEMU_CPU)
  list(APPEND CMAKE_CROSSCOMPILING_EMULATOR -cpu ${ELABORAZIONI_QEMU_CPU})
endif()

if(NOT ELABORAZIONI_MULTIARCH)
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
set(multiarch ${ELABORAZIONI_MULTIARCH})
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpversion OUTPUT_VARIABLE gcc_version
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=include OUTPUT_VARIABLE gcc_include
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(gcc_libraries /usr/lib/gcc/${triplet}/${gcc_version})
if(NOT EXISTS /usr/lib/${multiarch}/libc.a OR NOT EXISTS ${gcc_libraries}/libstdc++.a)
  message(FATAL_ERROR "ELABORAZIONI_MULTIARCH=${multiarch} needs Debian's libc6-dev, libstdc++-${gcc_version}-dev "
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
# The loader and libraries are where the target's loader looks for them.
