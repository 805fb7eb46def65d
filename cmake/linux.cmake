# Builds for a Linux target of release.json, whose preset
# (cmake/presets/targets.json) gives it the values of cmake/target.cmake,
# and runs what CTest starts under qemu-user (Debian: qemu-user) where the
# target is another processor:
#   cmake --preset arm64
# A target that links libc++ is built as it ships, with clang and lld
# against Debian's libc++ of its architecture: natively, the installed
# libc++-N-dev; for another processor, the one unpacked in
# ELABORAZIONI_LIBCXX_ROOT, or else, without it, with Debian's g++ cross
# compiler and libstdc++.

include(${CMAKE_CURRENT_LIST_DIR}/target.cmake)
if(NOT ELABORAZIONI_TRIPLET)
  message(FATAL_ERROR "cmake/linux.cmake builds for a target's preset, which gives ELABORAZIONI_TRIPLET")
endif()
# The configure checks' own builds read this file again and need the same.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ELABORAZIONI_TRIPLET ELABORAZIONI_EMULATOR ELABORAZIONI_CPU
     ELABORAZIONI_LIBC ELABORAZIONI_LIBCXX ELABORAZIONI_LIBCXX_ROOT ELABORAZIONI_GCC_VERSIONS
     ELABORAZIONI_CLANG_VERSIONS)

set(triplet ${ELABORAZIONI_TRIPLET})
string(REGEX REPLACE "-.*$" "" processor "${triplet}")
set(sysroot /usr/${triplet})
# What the program links on this Debian release, as the preset says: the
# host's own, Debian's for its architecture (multiarch), which follows the
# security updates, or the cross compiler's, also on a release it does not
# name.
elaborazioni_debian_release(debian_release)
elaborazioni_for_this_release(libc "${ELABORAZIONI_LIBC}")
if(NOT libc)
  set(libc cross)
endif()
# For this machine's own processor the build is native: its programs run here.
set(native OFF)
if(processor STREQUAL CMAKE_HOST_SYSTEM_PROCESSOR)
  set(native ON)
else()
  set(CMAKE_SYSTEM_NAME Linux)
  set(CMAKE_SYSTEM_PROCESSOR ${processor})
endif()
set(libcxx_root "${ELABORAZIONI_LIBCXX_ROOT}")
if(native AND NOT libcxx_root)
  set(libcxx_root /)
endif()

if(ELABORAZIONI_LIBCXX AND libcxx_root)
  # clang and lld, with libc++'s headers and its static library, which holds
  # libc++abi too; the C library, GCC's start-up files and libgcc (whose
  # unwinder libc++abi uses) come as for g++, found by clang's driver.
  elaborazioni_compiler_version(clang clang)
  if(NOT clang)
    message(FATAL_ERROR "The preset names no clang for Debian '${debian_release}', which a build against libc++ needs")
  endif()
  string(REGEX REPLACE "/$" "" llvm "${libcxx_root}")
  set(llvm "${llvm}/usr/lib/llvm-${clang}")
  find_program(ELABORAZIONI_CLANG_C NAMES clang-${clang})
  find_program(ELABORAZIONI_CLANG NAMES clang++-${clang})
  # The lld of the same LLVM, which a plain ld.lld may not be.
  find_program(ELABORAZIONI_LLD NAMES ld.lld-${clang})
  if(NOT ELABORAZIONI_CLANG OR NOT ELABORAZIONI_CLANG_C OR NOT ELABORAZIONI_LLD OR NOT EXISTS "${llvm}/lib/libc++.a")
    message(FATAL_ERROR "Building against libc++ needs clang++-${clang} (Debian: clang-${clang}, lld-${clang}) and "
                        "${llvm}/lib/libc++.a (Debian: libc++-${clang}-dev, libc++abi-${clang}-dev; for another "
                        "processor, unpacked in ELABORAZIONI_LIBCXX_ROOT)")
  endif()
  # GoogleTest's project enables C too.
  set(CMAKE_C_COMPILER ${ELABORAZIONI_CLANG_C})
  set(CMAKE_C_COMPILER_TARGET ${triplet})
  set(CMAKE_CXX_COMPILER ${ELABORAZIONI_CLANG})
  set(CMAKE_CXX_COMPILER_TARGET ${triplet})
  # An unpacked libc++ alone: not also the headers of one installed here.
  # (The compile flags reach the link too, where -nostdinc++ means nothing.)
  set(alone "")
  if(NOT libcxx_root STREQUAL "/" AND EXISTS "/usr/lib/llvm-${clang}/include/c++/v1")
    set(CMAKE_CXX_FLAGS_INIT "-nostdinc++ -isystem ${llvm}/include/c++/v1")
    set(alone " -Wno-unused-command-line-argument")
  else()
    set(CMAKE_CXX_FLAGS_INIT "-stdlib=libc++ -isystem ${llvm}/include/c++/v1")
  endif()
  # Debian's 32-bit ARM has a 64-bit time_t since Debian 13, as its libc++
  # was built with; Debian's GCC gives it by default, clang does not.
  if(processor STREQUAL "arm")
    string(APPEND CMAKE_CXX_FLAGS_INIT " -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64")
  endif()
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-stdlib=libc++ --ld-path=${ELABORAZIONI_LLD} -L${llvm}/lib${alone}")
  # Only its static library is there, which the static link mode links; the
  # compiler check, which links a dynamic program, would not find the rest.
  set(CMAKE_CXX_COMPILER_WORKS ON)
  if(native)
    return()
  endif()
elseif(native)
  # A target without libc++ on its own processor: the system's compiler.
  return()
else()
  # The GCC of this Debian release, as release.json names it; elsewhere the
  # system's default cross compiler.
  elaborazioni_compiler_version(gcc gcc)
  set(suffix "")
  if(gcc)
    set(suffix -${gcc})
  endif()
  find_program(ELABORAZIONI_CROSS_C_COMPILER NAMES ${triplet}-gcc${suffix})
  find_program(ELABORAZIONI_CROSS_CXX_COMPILER NAMES ${triplet}-g++${suffix})
  if(NOT ELABORAZIONI_CROSS_C_COMPILER OR NOT ELABORAZIONI_CROSS_CXX_COMPILER)
    message(FATAL_ERROR "No cross compiler ${triplet}-g++${suffix}: install Debian's g++${suffix}-${triplet}")
  endif()
  set(CMAKE_C_COMPILER ${ELABORAZIONI_CROSS_C_COMPILER})
  set(CMAKE_CXX_COMPILER ${ELABORAZIONI_CROSS_CXX_COMPILER})
endif()

# Libraries and packages come from the target's sysroot, never from the host.
set(CMAKE_FIND_ROOT_PATH ${sysroot})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(qemu qemu-${ELABORAZIONI_EMULATOR})
find_program(ELABORAZIONI_QEMU_PROGRAM NAMES ${qemu} ${qemu}-static)
if(NOT ELABORAZIONI_QEMU_PROGRAM)
  set(ELABORAZIONI_QEMU_PROGRAM ${qemu})
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${ELABORAZIONI_QEMU_PROGRAM})
# The oldest processor model release.json names, if any.
if(ELABORAZIONI_CPU)
  list(APPEND CMAKE_CROSSCOMPILING_EMULATOR -cpu ${ELABORAZIONI_CPU})
endif()

if(libc STREQUAL "cross")
  # The cross compiler's own C library and C++ runtime, in its sysroot. -L
  # gives qemu the sysroot's loader for dynamically linked test programs. Its
  # library path keeps the loader from taking the host's /etc/ld.so.cache,
  # which may name host libraries of the same word size (i386 on x86-64).
  list(APPEND CMAKE_CROSSCOMPILING_EMULATOR -L ${sysroot} -E LD_LIBRARY_PATH=${sysroot}/lib)
  return()
elseif(ELABORAZIONI_LIBCXX AND libcxx_root)
  # clang's driver finds Debian's multiarch libraries itself.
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
