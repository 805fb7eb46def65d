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
#   -D_GLIBCXX_ASSERTIONS          bounds checks in libstdc++'s containers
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
  elaborazioni_harden(ELABORAZIONI_HAVE_GLIBCXX_ASSERTIONS COMPILE -D_GLIBCXX_ASSERTIONS)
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
      if(status EQUAL 0 AND notes MATCHES "(x86 feature: [A-Z, ]*IBT, SHSTK|AArch64 feature: BTI, PAC)")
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
