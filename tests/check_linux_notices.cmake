# Fails unless a static Linux program's THIRD-PARTY-NOTICES.txt holds, word
# for word, the copyright file of the Debian package whose libc.a COMPILER
# links, the LGPL 2.1 it is under, and the GCC Runtime Library Exception.
#   cmake -DNOTICES=<file> -DCOMPILER=<c++> [-DFLAGS=<flags>] -P check_linux_notices.cmake

cmake_minimum_required(VERSION 3.25)

file(READ "${NOTICES}" notices)
set(failures "")
# holds(<name> <text>): the notices hold the text, but for the blank lines
# at its end.
function(holds name text)
  string(REGEX REPLACE "\n+$" "" text "${text}")
  string(FIND "${notices}" "${text}" at)
  if(at LESS 0 OR text STREQUAL "")
    set(failures "${failures}the notices lack ${name}\n" PARENT_SCOPE)
  endif()
endfunction()

separate_arguments(flags UNIX_COMMAND "${FLAGS}")
execute_process(COMMAND "${COMPILER}" ${flags} -print-file-name=libc.a OUTPUT_VARIABLE libc
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
file(REAL_PATH "${libc}" libc)
execute_process(COMMAND dpkg-query -S "${libc}" OUTPUT_VARIABLE owner COMMAND_ERROR_IS_FATAL ANY)
string(REGEX REPLACE "[:,].*$" "" package "${owner}")
file(READ "/usr/share/doc/${package}/copyright" copyright)
holds("${package}'s copyright file" "${copyright}")
file(READ /usr/share/common-licenses/LGPL-2.1 lgpl)
holds("the LGPL 2.1" "${lgpl}")
if(NOT notices MATCHES "GCC RUNTIME LIBRARY EXCEPTION\n+Version 3\\.1,.*requirements of the license of GCC\\.")
  string(APPEND failures "the notices lack the GCC Runtime Library Exception, version 3.1\n")
endif()

if(failures)
  message(FATAL_ERROR "${NOTICES}:\n${failures}")
endif()
