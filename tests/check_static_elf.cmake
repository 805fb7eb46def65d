# Fails unless a Linux program is static: no program interpreter, no shared
# library needed, and ELF type DYN if it is position-independent (PIE=ON),
# EXEC if not; with RELR=ON, its relative relocations packed (DT_RELR).
#   cmake -DREADELF=<readelf> -DPROGRAM=<program> -DPIE=ON|OFF [-DRELR=ON] -P check_static_elf.cmake

cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND "${READELF}" --wide --file-header --program-headers --dynamic "${PROGRAM}"
                OUTPUT_VARIABLE dump COMMAND_ERROR_IS_FATAL ANY)

set(failures "")
if(PIE)
  set(expected_type DYN)
else()
  set(expected_type EXEC)
endif()
if(NOT dump MATCHES "\n *Type: +${expected_type} ")
  string(REGEX MATCH "\n *Type: +[^\n]*" type "${dump}")
  string(APPEND failures "ELF type is not ${expected_type}:${type}\n")
endif()
if(dump MATCHES "\n *INTERP ")
  string(APPEND failures "it has a program interpreter\n")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*" needed "${dump}")
if(needed)
  list(JOIN needed "\n  " needed)
  string(APPEND failures "it needs shared libraries:\n  ${needed}\n")
endif()

if(RELR AND NOT dump MATCHES "\\(RELR\\)")
  string(APPEND failures "its relative relocations are not packed: no DT_RELR\n")
endif()

if(failures)
  message(FATAL_ERROR "${PROGRAM}:\n${failures}")
endif()
