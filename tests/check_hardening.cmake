# Fails unless a program carries the protections it was hardened with. A
# Linux program: a GNU_RELRO segment, a stack that is not executable, and,
# where it has a dynamic section (a static program at a fixed address has
# none, and nothing to bind), immediate binding (BIND_NOW), so that nothing
# it relocates stays writable; with NOTE, the control-flow marking that
# `readelf -n` shows. A Windows program: address-space randomisation with
# 64-bit addresses and a stack and heap that do not execute (DYNAMIC_BASE,
# HIGH_ENTROPY_VA, NX_COMPAT).
#   cmake -DREADELF=<readelf> -DPROGRAM=<program> [-DNOTE=<text>] -P check_hardening.cmake
#   cmake -DOBJDUMP=<objdump> -DPROGRAM=<program.exe> -P check_hardening.cmake

cmake_minimum_required(VERSION 3.25)

set(failures "")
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

if(failures)
  message(FATAL_ERROR "${PROGRAM}:\n${failures}")
endif()
