# Settings shared by every target of the project: how the program is linked
# (ELABORAZIONI_LINK), the hardening flags (ELABORAZIONI_HARDENING), the
# warnings, and elaborazioni_target_defaults, which gives a target all three.

include(${CMAKE_CURRENT_LIST_DIR}/target.cmake)
# The folder that the target's archive holds, for this version; CPack's
# form for a build of no published target.
string(REPLACE "@version@" "${PROJECT_VERSION}" ELABORAZIONI_PACKAGE_FOLDER_NAME "${ELABORAZIONI_PACKAGE_FOLDER}")
if(NOT ELABORAZIONI_PACKAGE_FOLDER_NAME)
  set(ELABORAZIONI_PACKAGE_FOLDER_NAME "${PROJECT_NAME}-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}")
endif()
set(CMAKE_CXX_EXTENSIONS OFF)
# A program for WASI is a WebAssembly module.
if(CMAKE_SYSTEM_NAME STREQUAL "WASI")
  set(CMAKE_EXECUTABLE_SUFFIX .wasm)
endif()

# elaborazioni_wasi_launcher(<target>): in a WASI build, the launcher that
# the web ZIP holds (app/elaborazioni-node.sh), named after the module, and
# its script beside the module, which the tests' emulator (cmake/wasi-run.sh)
# runs it with.
# The copies follow the sources: configure runs again when they change.
function(elaborazioni_wasi_launcher target)
  if(CMAKE_SYSTEM_NAME STREQUAL "WASI")
    configure_file("${PROJECT_SOURCE_DIR}/app/elaborazioni-node.sh" "${CMAKE_CURRENT_BINARY_DIR}/${target}" COPYONLY)
    configure_file("${PROJECT_SOURCE_DIR}/app/elaborazioni.mjs" "${CMAKE_CURRENT_BINARY_DIR}/elaborazioni.mjs"
                   COPYONLY)
  endif()
endfunction()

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

# The copyright line of LICENSE, for the places that show it: the Windows
# program's version details and the packages.
file(STRINGS "${PROJECT_SOURCE_DIR}/LICENSE" ELABORAZIONI_COPYRIGHT REGEX "^Copyright \\(c\\) " LIMIT_COUNT 1)
string(REGEX REPLACE "^Copyright \\(c\\) [0-9, -]+ " "" ELABORAZIONI_COPYRIGHT_HOLDER "${ELABORAZIONI_COPYRIGHT}")
if(NOT ELABORAZIONI_COPYRIGHT OR ELABORAZIONI_COPYRIGHT_HOLDER STREQUAL ELABORAZIONI_COPYRIGHT)
  message(FATAL_ERROR "LICENSE has no line 'Copyright (c) <year> <holder>'")
endif()

# ELABORAZIONI_HARDENING: the protections that distributions build their
# programs with (the OpenSSF's "Compiler Options Hardening Guide for C and
# C++"), each where this compiler and linker take it, found by a probe:
#
#   -fstack-protector-strong       a canary in every function with a local array
#   -fstack-clash-protection       the stack grows one guard page at a time
#   -fcf-protection=full           x86: IBT and shadow-stack marking
#   -mbranch-protection=standard   arm64: BTI and pointer authentication
#   -D_FORTIFY_SOURCE=3            checked string and memory calls (optimised
#                                  builds only: it needs the optimiser)
#   -D_GLIBCXX_ASSERTIONS          bounds checks in libstdc++'s containers;
#                                  with libc++, its fast hardening mode
#                                  (-D_LIBCPP_HARDENING_MODE=..._FAST)
#   -z relro -z now                relocations read-only after start, the GOT too
#   -z noexecstack                 no executable stack
#
# The release presets turn it on; developer and sanitizer builds keep their
# own flags. A WebAssembly module gets none: its stack and code are out of
# the reach of its memory, and its runtime checks its calls.

option(ELABORAZIONI_HARDENING "Compile and link with the hardening flags the toolchain takes" OFF)

set(elaborazioni_hardening_compile "")
set(elaborazioni_hardening_link "")
# What `readelf -n` shows of the control-flow marking in a program this
# toolchain links in this link mode, or empty where the marking is lost (a
# static program whose C library is not marked throughout), so that a test
# can require exactly what was found.
set(ELABORAZIONI_HARDENING_NOTE "")
if(ELABORAZIONI_HARDENING AND NOT MSVC AND NOT CMAKE_SYSTEM_NAME STREQUAL "WASI")
  include(CheckCXXSourceCompiles)
  set(probe_source "#include <iostream>\nint main() { std::cout << 24 << std::endl; }\n")
  set(CMAKE_REQUIRED_QUIET ON)
  # A static position-independent program is compiled so.
  set(pie "")
  if(ELABORAZIONI_LINK_PIE)
    set(pie -fPIE)
  endif()
  # elaborazioni_harden(<variable> [COMPILE <option>...] [LINK <option>...]
  # [PROBE <option>...]): adds the options where a program of this link mode
  # builds with them, compiled also with the PROBE options, without a warning.
  function(elaborazioni_harden variable)
    cmake_parse_arguments(PARSE_ARGV 1 harden "" "" "COMPILE;LINK;PROBE")
    set(flags ${harden_PROBE} ${harden_COMPILE} ${pie} -Werror)
    list(JOIN flags " " CMAKE_REQUIRED_FLAGS)
    set(CMAKE_REQUIRED_LINK_OPTIONS ${elaborazioni_link_options} ${harden_LINK})
    if(NOT WIN32)
      list(APPEND CMAKE_REQUIRED_LINK_OPTIONS -Wl,--fatal-warnings)
    endif()
    check_cxx_source_compiles("${probe_source}" ${variable})
    if(${variable})
      set(elaborazioni_hardening_compile ${elaborazioni_hardening_compile} ${harden_COMPILE} PARENT_SCOPE)
      set(elaborazioni_hardening_link ${elaborazioni_hardening_link} ${harden_LINK} PARENT_SCOPE)
    endif()
  endfunction()

  elaborazioni_harden(ELABORAZIONI_HAVE_STACK_PROTECTOR COMPILE -fstack-protector-strong LINK -fstack-protector-strong)
  elaborazioni_harden(ELABORAZIONI_HAVE_STACK_CLASH_PROTECTION COMPILE -fstack-clash-protection)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|i[3-6]86|x86)$")
    elaborazioni_harden(ELABORAZIONI_HAVE_CF_PROTECTION COMPILE -fcf-protection=full)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
    elaborazioni_harden(ELABORAZIONI_HAVE_BRANCH_PROTECTION COMPILE -mbranch-protection=standard)
  endif()
  # _FORTIFY_SOURCE needs the optimiser: in the optimised configurations only.
  elaborazioni_harden(ELABORAZIONI_HAVE_FORTIFY_SOURCE PROBE -O2 -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3)
  if(ELABORAZIONI_HAVE_FORTIFY_SOURCE)
    set(optimised "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
    list(APPEND elaborazioni_hardening_compile "$<${optimised}:-U_FORTIFY_SOURCE>" "$<${optimised}:-D_FORTIFY_SOURCE=3>")
  endif()
  # The C++ library's own checks: libc++'s fast hardening mode, or
  # libstdc++'s assertions.
  set(CMAKE_REQUIRED_FLAGS "${pie}")
  set(CMAKE_REQUIRED_LINK_OPTIONS ${elaborazioni_link_options})
  check_cxx_source_compiles("#include <version>\n#ifndef _LIBCPP_VERSION\n#error\n#endif\nint main() {}\n"
                            ELABORAZIONI_HAVE_LIBCXX)
  unset(CMAKE_REQUIRED_FLAGS)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  if(ELABORAZIONI_HAVE_LIBCXX)
    elaborazioni_harden(ELABORAZIONI_HAVE_LIBCXX_HARDENING COMPILE
                        -D_LIBCPP_HARDENING_MODE=_LIBCPP_HARDENING_MODE_FAST)
  else()
    elaborazioni_harden(ELABORAZIONI_HAVE_GLIBCXX_ASSERTIONS COMPILE -D_GLIBCXX_ASSERTIONS)
  endif()
  elaborazioni_harden(ELABORAZIONI_HAVE_RELRO_NOW LINK -Wl,-z,relro,-z,now)
  elaborazioni_harden(ELABORAZIONI_HAVE_NOEXECSTACK LINK -Wl,-z,noexecstack)

  # What the marking of a program linked with all of it looks like.
  if(NOT WIN32 AND (ELABORAZIONI_HAVE_CF_PROTECTION OR ELABORAZIONI_HAVE_BRANCH_PROTECTION))
    find_program(ELABORAZIONI_READELF NAMES ${CMAKE_READELF} readelf)
    set(probe_dir "${CMAKE_BINARY_DIR}/CMakeFiles/hardening-probe")
    file(WRITE "${probe_dir}/probe.cpp" "${probe_source}")
    set(probe_flags ${elaborazioni_hardening_compile} ${pie})
    list(FILTER probe_flags EXCLUDE REGEX "^\\$<")
    try_compile(
      linked "${probe_dir}/build"
      SOURCES "${probe_dir}/probe.cpp"
      COMPILE_DEFINITIONS ${probe_flags}
      LINK_OPTIONS ${elaborazioni_link_options} ${elaborazioni_hardening_link}
      COPY_FILE "${probe_dir}/probe")
    if(linked AND ELABORAZIONI_READELF)
      execute_process(COMMAND "${ELABORAZIONI_READELF}" -n "${probe_dir}/probe" OUTPUT_VARIABLE notes
                      RESULT_VARIABLE status)
      # GNU readelf writes "AArch64 feature", LLVM's "aarch64 feature".
      if(status EQUAL 0 AND notes MATCHES "(x86 feature: [A-Z, ]*IBT, SHSTK|[Aa][Aa]rch64 feature: BTI, PAC)")
        set(ELABORAZIONI_HARDENING_NOTE "${CMAKE_MATCH_1}")
      endif()
    endif()
  endif()
  unset(CMAKE_REQUIRED_QUIET)
  # The test of the flags reads them where the compiler gets them.
  set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
  set(note "${ELABORAZIONI_HARDENING_NOTE}")
  if(NOT note)
    set(note none)
  endif()
  # What this configuration compiles with: a flag of other configurations
  # is left out.
  set(compile "")
  foreach(flag IN LISTS elaborazioni_hardening_compile)
    if(flag MATCHES "^\\$<\\$<CONFIG:([^>]*)>:([^>]*)>$")
      string(REPLACE "," ";" configurations "${CMAKE_MATCH_1}")
      set(flag "${CMAKE_MATCH_2}")
      if(NOT CMAKE_BUILD_TYPE IN_LIST configurations)
        continue()
      endif()
    endif()
    list(APPEND compile "${flag}")
  endforeach()
  list(JOIN compile " " compile)
  list(JOIN elaborazioni_hardening_link " " link)
  message(STATUS "ELABORAZIONI_HARDENING: compiles with ${compile}, links with ${link}; control-flow marking: ${note}")
endif()

# The compiler warnings for the project's own targets. Whether they are
# errors is decided by CMAKE_COMPILE_WARNING_AS_ERROR, which the developer
# and CI presets turn on.

function(elaborazioni_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 /permissive- /EHsc /utf-8)
  else()
    target_compile_options(
      ${target}
      PRIVATE -Wall
              -Wextra
              -Wpedantic
              -Wconversion
              -Wsign-conversion
              -Wshadow
              -Wcast-qual
              -Wold-style-cast
              -Wnon-virtual-dtor
              -Woverloaded-virtual)
  endif()
endfunction()

# elaborazioni_target_defaults(<target>): C++20, the warnings and the
# hardening flags, for each of the project's own targets.
function(elaborazioni_target_defaults target)
  target_compile_features(${target} PRIVATE cxx_std_20)
  elaborazioni_warnings(${target})
  target_compile_options(${target} PRIVATE ${elaborazioni_hardening_compile})
  target_link_options(${target} PRIVATE ${elaborazioni_hardening_link})
endfunction()

# elaborazioni_not_run(<test> <reason>): a test that this build leaves out
# for lack of a tool says so at configure, in one form that CI collects.
function(elaborazioni_not_run test reason)
  message(STATUS "Not run: ${test} (${reason})")
endfunction()

# What the program is, in its own language, for the Windows version details.
set(ELABORAZIONI_FILE_DESCRIPTION "Stampa i due risultati di un calcolo fisso su un intero a 32 bit")
