# ELABORAZIONI_LINK: how much of its runtime the program carries inside it.
#
#   shared          the C and C++ runtimes are the system's shared libraries
#   static-runtime  the C++ runtime is linked in, the C library is the system's
#   static          nothing is loaded from the system: on Linux a static
#                   position-independent program, or where the C library has
#                   no start-up code for that, a static one at a fixed
#                   address; on Windows one without MinGW's DLLs
#
# A WebAssembly module for WASI is always the last, and gets no option.
#
# MSVC builds choose their runtime with CMAKE_MSVC_RUNTIME_LIBRARY instead.

include(CheckCXXSourceCompiles)
include(CheckCXXSourceRuns)

# elaborazioni_probe_runs(<variable>): probe_source links with the required
# options and, where the build can run its programs (natively or under the
# emulator), runs.
macro(elaborazioni_probe_runs variable)
  if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
    check_cxx_source_compiles("${probe_source}" ${variable})
  else()
    check_cxx_source_runs("${probe_source}" ${variable})
  endif()
endmacro()

set(elaborazioni_link_modes shared static-runtime static)
# A MinGW program needs MinGW's DLLs beside it unless it is static.
if(MINGW)
  set(elaborazioni_link_default static)
else()
  set(elaborazioni_link_default shared)
endif()
set(ELABORAZIONI_LINK
    ${elaborazioni_link_default}
    CACHE STRING "How the program is linked: shared, static-runtime or static")
set_property(CACHE ELABORAZIONI_LINK PROPERTY STRINGS ${elaborazioni_link_modes})
# Releases set this: a static link that cannot be made stops the configure
# step rather than falling back to a program that needs the system's C library.
option(ELABORAZIONI_LINK_STRICT "Fail rather than fall back when ELABORAZIONI_LINK=static cannot link" OFF)
if(NOT ELABORAZIONI_LINK IN_LIST elaborazioni_link_modes)
  list(JOIN elaborazioni_link_modes ", " modes)
  message(FATAL_ERROR "ELABORAZIONI_LINK is '${ELABORAZIONI_LINK}'; it must be one of: ${modes}")
endif()

# --gc-sections leaves out the parts of a static runtime that the program does
# not use: a smaller file that loads faster.
set(elaborazioni_link_options "")
# True for a static position-independent program.
set(ELABORAZIONI_LINK_PIE OFF)
# True when the program loads nothing from the system at start.
set(ELABORAZIONI_SELF_CONTAINED OFF)
if(CMAKE_SYSTEM_NAME STREQUAL "WASI")
  # A WebAssembly module holds its C library and C++ runtime whatever is
  # asked for, and ignores the options that ask.
  set(ELABORAZIONI_SELF_CONTAINED ON)
elseif(MSVC OR ELABORAZIONI_LINK STREQUAL "shared")
  # Nothing to add.
elseif(MINGW AND ELABORAZIONI_LINK STREQUAL "static")
  # -static also takes in winpthread, which -static-libstdc++ leaves as a DLL.
  set(elaborazioni_link_options -static -Wl,--gc-sections)
  set(ELABORAZIONI_SELF_CONTAINED ON)
else()
  set(elaborazioni_link_options -static-libstdc++ -static-libgcc -Wl,--gc-sections)

  if(ELABORAZIONI_LINK STREQUAL "static")
    set(probe_source "#include <iostream>\nint main() { std::cout << 24 << std::endl; }\n")
    set(CMAKE_REQUIRED_QUIET ON)
    set(CMAKE_REQUIRED_FLAGS -fPIE)
    set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie -Wl,--gc-sections -Wl,--fatal-warnings)
    # Needs a static C library with static-PIE start-up code (rcrt1.o).
    check_cxx_source_compiles("${probe_source}" ELABORAZIONI_HAVE_STATIC_PIE)

    if(ELABORAZIONI_HAVE_STATIC_PIE)
      set(elaborazioni_link_options -static-pie -Wl,--gc-sections)
      set(ELABORAZIONI_LINK_PIE ON)
      set(ELABORAZIONI_SELF_CONTAINED ON)
      # Packed relative relocations make start-up cheaper. The linker must know
      # them (binutils 2.38) and so must the C library's static start-up code
      # (glibc 2.36), so the probe is run wherever it can be.
      list(APPEND CMAKE_REQUIRED_LINK_OPTIONS -Wl,-z,pack-relative-relocs)
      elaborazioni_probe_runs(ELABORAZIONI_HAVE_PACKED_RELOCS)
      # Some linkers do not pack them for every processor (Debian 13's
      # ld.bfd for riscv64): LLVM's lld, where it is installed, for the
      # program's link only, the newest first (lld packs from LLVM 15 on;
      # a plain ld.lld may be older). GCC finds it as ld.lld, in a folder of
      # the build.
      if(NOT ELABORAZIONI_HAVE_PACKED_RELOCS AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        find_program(ELABORAZIONI_LD_LLD NAMES ld.lld-21 ld.lld-20 ld.lld-19 ld.lld-18 ld.lld-17 ld.lld-16
                                               ld.lld-15 ld.lld)
        if(ELABORAZIONI_LD_LLD)
          set(lld_folder "${CMAKE_BINARY_DIR}/CMakeFiles/lld")
          file(MAKE_DIRECTORY "${lld_folder}")
          file(CREATE_LINK "${ELABORAZIONI_LD_LLD}" "${lld_folder}/ld.lld" SYMBOLIC)
          set(lld_options "-B${lld_folder}/" -fuse-ld=lld)
          list(APPEND CMAKE_REQUIRED_LINK_OPTIONS ${lld_options})
          elaborazioni_probe_runs(ELABORAZIONI_HAVE_PACKED_RELOCS_LLD)
          if(ELABORAZIONI_HAVE_PACKED_RELOCS_LLD)
            set(ELABORAZIONI_HAVE_PACKED_RELOCS ON)
            list(APPEND elaborazioni_link_options ${lld_options})
          endif()
        endif()
      endif()
      if(ELABORAZIONI_HAVE_PACKED_RELOCS)
        list(APPEND elaborazioni_link_options -Wl,-z,pack-relative-relocs)
      elseif(ELABORAZIONI_LINK_STRICT)
        message(FATAL_ERROR "ELABORAZIONI_LINK=static: this toolchain's linker does not pack relative "
                            "relocations (-z pack-relative-relocs) for this processor, nor does an "
                            "lld of LLVM 15 or newer (ld.lld-NN) beside it: install one")
      endif()
    else()
      # A static C library without static-PIE start-up code still links a
      # static program, at a fixed address.
      set(CMAKE_REQUIRED_FLAGS "")
      set(CMAKE_REQUIRED_LINK_OPTIONS -static -Wl,--gc-sections -Wl,--fatal-warnings)
      check_cxx_source_compiles("${probe_source}" ELABORAZIONI_HAVE_STATIC)
      if(ELABORAZIONI_HAVE_STATIC)
        set(elaborazioni_link_options -static -Wl,--gc-sections)
        set(ELABORAZIONI_SELF_CONTAINED ON)
        message(STATUS "ELABORAZIONI_LINK=static: no static-PIE start-up code in this C library; "
                       "linking a static program at a fixed address")
      elseif(ELABORAZIONI_LINK_STRICT)
        message(FATAL_ERROR "ELABORAZIONI_LINK=static: ${CMAKE_CXX_COMPILER} links neither a static "
                            "position-independent program nor a static one: it needs a static C library "
                            "(libc.a, on Debian in libc6-dev) and C++ runtime (libstdc++.a)")
      else()
        message(STATUS "ELABORAZIONI_LINK=static: this toolchain cannot link a static "
                       "program; linking the C++ runtime statically only")
      endif()
    endif()
    unset(CMAKE_REQUIRED_QUIET)
    unset(CMAKE_REQUIRED_FLAGS)
    unset(CMAKE_REQUIRED_LINK_OPTIONS)
  endif()
endif()

# elaborazioni_link(<target>): links an executable as ELABORAZIONI_LINK says.
function(elaborazioni_link target)
  target_link_options(${target} PRIVATE ${elaborazioni_link_options})
  if(ELABORAZIONI_LINK_PIE)
    # Keeps address-space layout randomisation in the static program.
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  endif()
endfunction()
