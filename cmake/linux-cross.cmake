# Cross-builds for Linux with one of Debian's g++-<triplet> cross compilers and
# runs what CTest starts under qemu-user (Debian: qemu-user). The presets set
#   ELABORAZIONI_CROSS_TRIPLET  the GNU triplet, e.g. aarch64-linux-gnu
#   ELABORAZIONI_QEMU           qemu-user's name for the processor, e.g. aarch64
#   ELABORAZIONI_QEMU_CPU       optional: the processor model qemu emulates
# so that by hand it is, for instance:
#   cmake -S . -B build --toolchain cmake/linux-cross.cmake \
#         -DELABORAZIONI_CROSS_TRIPLET=aarch64-linux-gnu -DELABORAZIONI_QEMU=aarch64

set(ELABORAZIONI_CROSS_TRIPLET "" CACHE STRING "GNU triplet of the target, e.g. aarch64-linux-gnu")
set(ELABORAZIONI_QEMU "" CACHE STRING "qemu-user's name for the target processor, e.g. aarch64")
set(ELABORAZIONI_QEMU_CPU "" CACHE STRING "Processor model for qemu-user's -cpu; empty for its default")
if(NOT ELABORAZIONI_CROSS_TRIPLET OR NOT ELABORAZIONI_QEMU)
  message(FATAL_ERROR "cmake/linux-cross.cmake needs ELABORAZIONI_CROSS_TRIPLET and ELABORAZIONI_QEMU")
endif()
# The configure checks' own builds read this file again and need the same.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ELABORAZIONI_CROSS_TRIPLET ELABORAZIONI_QEMU
     ELABORAZIONI_QEMU_CPU)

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

# -L gives qemu the sysroot's loader for dynamically linked test programs. Its
# library path keeps the loader from taking the host's /etc/ld.so.cache, which
# may name host libraries of the same word size (i386 on x86-64).
find_program(ELABORAZIONI_QEMU_PROGRAM NAMES qemu-${ELABORAZIONI_QEMU} qemu-${ELABORAZIONI_QEMU}-static)
if(NOT ELABORAZIONI_QEMU_PROGRAM)
  set(ELABORAZIONI_QEMU_PROGRAM qemu-${ELABORAZIONI_QEMU})
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${ELABORAZIONI_QEMU_PROGRAM})
if(ELABORAZIONI_QEMU_CPU)
  list(APPEND CMAKE_CROSSCOMPILING_EMULATOR -cpu ${ELABORAZIONI_QEMU_CPU})
endif()
list(APPEND CMAKE_CROSSCOMPILING_EMULATOR -L ${sysroot} -E LD_LIBRARY_PATH=${sysroot}/lib)
