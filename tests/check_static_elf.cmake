# Fails unless a Linux program is static and position-independent: no program
# interpreter, no shared library needed, ELF type DYN.
#   cmake -DREADELF=<readelf> -DPROGRAM=<program> -P check_static_elf.cmake

cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND "${READELF}" --wide --file-header --program-headers --dynamic "${PROGRAM}"
                OUTPUT_VARIABLE dump COMMAND_ERROR_IS_FATAL ANY)

set(failures "")
if(NOT dump MATCHES "\n *Type: +DYN ")
  string(REGEX MATCH "\n *Type: +[^\n]*" type "${dump}")
  string(APPEND failures "ELF type is not DYN (position-independent):${type}\n")
endif()
if(dump MATCHES "\n *INTERP ")
  string(APPEND failures "it has a program interpreter\n")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*" needed "${dump}")
if(needed)
  list(JOIN needed "\n  " needed)
  string(APPEND failures "it needs shared libraries:\n  ${needed}\n")
endif()

if(failures)
  message(FATAL_ERROR "${PROGRAM}:\n${failures}")
endif()
