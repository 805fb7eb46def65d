# Cross-builds for 64-bit ARM Linux with Debian's g++-aarch64-linux-gnu and
# runs what CTest starts under qemu-user (Debian: qemu-user).
#   cmake -S . -B build --toolchain cmake/linux-aarch64.cmake

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(aarch64_triple aarch64-linux-gnu)
set(aarch64_sysroot /usr/${aarch64_triple})
find_program(AARCH64_C_COMPILER NAMES ${aarch64_triple}-gcc-12 ${aarch64_triple}-gcc REQUIRED)
find_program(AARCH64_CXX_COMPILER NAMES ${aarch64_triple}-g++-12 ${aarch64_triple}-g++ REQUIRED)
set(CMAKE_C_COMPILER ${AARCH64_C_COMPILER})
set(CMAKE_CXX_COMPILER ${AARCH64_CXX_COMPILER})

# Libraries and packages come from the ARM sysroot, never from the host.
set(CMAKE_FIND_ROOT_PATH ${aarch64_sysroot})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -L gives qemu the sysroot's loader and libraries for dynamically linked
# test programs; a static program needs none of it.
find_program(QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static)
if(NOT QEMU_AARCH64)
  set(QEMU_AARCH64 qemu-aarch64)
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_AARCH64} -L ${aarch64_sysroot})
