# Fails unless a program carries the protections it was hardened with. A
# Linux program: a GNU_RELRO segment, a stack that is not executable, and,
# where it has a dynamic section (a static program at a fixed address has
# none, and nothing to bind), immediate binding (BIND_NOW); with NOTE, the
# control-flow marking that `readelf -n` shows. A Windows program:
# DYNAMIC_BASE, HIGH_ENTROPY_VA and NX_COMPAT. With COMPILE_COMMANDS, also
# each compile flag the hardened build must have, as the compiler gets it
# for SOURCE, and the control-flow note in SOURCE's object.
#   cmake -DREADELF=<readelf> -DPROGRAM=<program> [-DNOTE=<text>] -P check_hardening.cmake
#   cmake -DOBJDUMP=<objdump> -DPROGRAM=<program.exe> -P check_hardening.cmake
#   ... -DCOMPILE_COMMANDS=<json> -DSOURCE=<file> -DPROCESSOR=<p> -DCONFIG=<config> [-DCXX_LIBRARY=libc++]
cmake_minimum_required(VERSION 3.25)

set(failures "")
if(NOT READELF AND NOT OBJDUMP)
  message(FATAL_ERROR "no readelf or objdump to read ${PROGRAM} with (Debian: binutils)")
endif()
if(OBJDUMP)
  execute_process(COMMAND "${OBJDUMP}" -p "${PROGRAM}" OUTPUT_VARIABLE dump COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCH "DllCharacteristics[^\n]*((\n\t+[A-Z_]+)*)" characteristics "${dump}")
  foreach(flag IN ITEMS DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT)
    if(NOT characteristics MATCHES "\t${flag}(\n|$)")
      string(APPEND failures "no ${flag} in its DllCharacteristics\n")
    endif()
  endforeach()
else()
  execute_process(COMMAND "${READELF}" --wide --program-headers --dynamic --notes "${PROGRAM}"
                  OUTPUT_VARIABLE dump COMMAND_ERROR_IS_FATAL ANY)
  if(NOT dump MATCHES "\n *GNU_RELRO ")
    string(APPEND failures "no GNU_RELRO segment\n")
  endif()
  string(REGEX MATCH "\n *GNU_STACK [^\n]*" stack "${dump}")
  if(NOT stack MATCHES " RW  ")
    string(APPEND failures "its stack is not read-write only:${stack}\n")
  endif()
  if(dump MATCHES "Dynamic section at offset" AND NOT dump MATCHES "\\(FLAGS\\) +[A-Z_ ]*BIND_NOW"
     AND NOT dump MATCHES "\\(FLAGS_1\\) +Flags: [A-Z_ ]*NOW")
    string(APPEND failures "no BIND_NOW: its relocations are not all made at start\n")
  endif()
  if(NOTE AND NOT dump MATCHES "${NOTE}")
    string(APPEND failures "no '${NOTE}' note\n")
  endif()
endif()

# The compile flags: for each kind, the last flag of that kind on the
# command line must be the one required (or stronger), so that neither a
# missing flag nor a weaker one after it passes. Required here, not taken
# from what configure found, so that a probe that loses a flag fails.
if(COMPILE_COMMANDS)
  set(kinds stack-protector stack-clash fortify assertions)
  set(stack-protector_kind "^-f(no-)?stack-protector(-strong|-all|-explicit)?$")
  set(stack-protector_wanted "^-fstack-protector-(strong|all)$")
  set(stack-clash_kind "^-f(no-)?stack-clash-protection$")
  set(stack-clash_wanted "^-fstack-clash-protection$")
  set(fortify_kind "^-[DU]_FORTIFY_SOURCE(=.*)?$")
  set(fortify_wanted "^-D_FORTIFY_SOURCE=3$")
  set(assertions_kind "^-[DU]_GLIBCXX_ASSERTIONS(=.*)?$")
  set(assertions_wanted "^-D_GLIBCXX_ASSERTIONS(=1)?$")
  set(cf_kind "^-f(no-)?cf-protection(=.*)?$")
  set(cf_wanted "^-fcf-protection(=full)?$")
  set(branch_kind "^-m(no-)?branch-protection(=.*)?$")
  set(branch_wanted "^-mbranch-protection=standard$")
  # _FORTIFY_SOURCE needs the optimiser; control-flow protection is per
  # processor (x86's IBT and shadow stack, ARM64's BTI and PAC).
  if(NOT CONFIG MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
    list(REMOVE_ITEM kinds fortify)
  endif()
  set(object_note "")
  if(PROCESSOR MATCHES "^(x86_64|AMD64|i[3-6]86|x86)$")
    list(APPEND kinds cf)
    set(object_note "x86 feature: IBT, SHSTK")
  elseif(PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
    list(APPEND kinds branch)
    # GNU readelf writes "AArch64 feature", LLVM's "aarch64 feature".
    set(object_note "[Aa][Aa]rch64 feature: BTI, PAC")
  endif()

  file(READ "${COMPILE_COMMANDS}" commands)
  string(JSON count LENGTH "${commands}")
  set(command "")
  math(EXPR last "${count} - 1")
  foreach(index RANGE ${last})
    string(JSON file GET "${commands}" ${index} file)
    if(file STREQUAL SOURCE)
      string(JSON command GET "${commands}" ${index} command)
      string(JSON directory GET "${commands}" ${index} directory)
      break()
    endif()
  endforeach()
  if(NOT command)
    message(FATAL_ERROR "${COMPILE_COMMANDS} has no command for ${SOURCE}")
  endif()
  separate_arguments(arguments UNIX_COMMAND "${command}")
  # clang 19 has no stack-clash protection for 32-bit ARM and RISC-V.
  list(GET arguments 0 compiler)
  if(compiler MATCHES "clang" AND PROCESSOR MATCHES "^(arm|riscv)")
    list(REMOVE_ITEM kinds stack-clash)
  endif()
  # libc++ has hardening modes in place of libstdc++'s assertions.
  if(CXX_LIBRARY STREQUAL "libc++")
    set(assertions_kind "^-[DU]_LIBCPP_HARDENING_MODE(=.*)?$")
    set(assertions_wanted "^-D_LIBCPP_HARDENING_MODE=_LIBCPP_HARDENING_MODE_(FAST|EXTENSIVE|DEBUG)$")
  endif()
  # The object, after -o.
  list(FIND arguments -o output)
  if(output LESS 0)
    message(FATAL_ERROR "no -o in the command for ${SOURCE}: ${command}")
  endif()
  math(EXPR output "${output} + 1")
  list(GET arguments ${output} object)
  foreach(kind IN LISTS kinds)
    set(flag "")
    foreach(argument IN LISTS arguments)
      if(argument MATCHES "${${kind}_kind}")
        set(flag "${argument}")
      endif()
    endforeach()
    if(NOT flag MATCHES "${${kind}_wanted}")
      string(APPEND failures "${SOURCE} is compiled with '${flag}' where ${kind} wants ${${kind}_wanted}\n")
    endif()
  endforeach()
  # The marking in the object, before the link may drop it.
  if(object_note AND READELF)
    if(NOT IS_ABSOLUTE "${object}")
      set(object "${directory}/${object}")
    endif()
    execute_process(COMMAND "${READELF}" --notes "${object}" OUTPUT_VARIABLE notes COMMAND_ERROR_IS_FATAL ANY)
    if(NOT notes MATCHES "${object_note}")
      string(APPEND failures "${object} has no '${object_note}' note\n")
    endif()
  endif()
endif()

if(failures)
  message(FATAL_ERROR "${PROGRAM}:\n${failures}")
endif()
