# Fails unless a package's THIRD-PARTY-NOTICES.txt (NOTICES) holds, word for
# word, the licences of what the package carries:
# - the web page: every licence file of each npm package it ships (the
#   dependencies of PACKAGE_JSON, in MODULES), each Debian copyright file of
#   LIBRARIES (<package>=<copyright file>, separated by "|"), and a link to
#   the notices from PAGE's index.html;
# - a static Linux program: the copyright file of the Debian package whose
#   libc.a COMPILER links, the LGPL 2.1 it is under, and the GCC Runtime
#   Library Exception.
#   cmake -DNOTICES=<file> -DPAGE=<page> -DMODULES=<node_modules> -DPACKAGE_JSON=<package.json>
#         -DLIBRARIES=<package>=<copyright>|... -P check_notices.cmake
#   cmake -DNOTICES=<file> -DCOMPILER=<c++> [-DFLAGS=<flags>] -P check_notices.cmake

cmake_minimum_required(VERSION 3.25)

file(READ "${NOTICES}" notices)
set(failures "")
# holds(<name> <file>): the notices hold the file's text, but for the blank
# lines at its end.
function(holds name file)
  file(READ "${file}" text)
  string(REGEX REPLACE "\n+$" "" text "${text}")
  string(FIND "${notices}" "${text}" at)
  if(at LESS 0 OR text STREQUAL "")
    set(failures "${failures}the notices lack ${name}'s ${file}\n" PARENT_SCOPE)
  endif()
endfunction()

if(PAGE)
  file(READ "${PACKAGE_JSON}" manifest)
  string(JSON count LENGTH "${manifest}" dependencies)
  math(EXPR last "${count} - 1")
  foreach(index RANGE ${last})
    string(JSON package MEMBER "${manifest}" dependencies ${index})
    # Any spelling a package gives its licence: LICENSE, LICENCE.md, COPYING.
    file(GLOB licences "${MODULES}/${package}/*")
    list(FILTER licences INCLUDE REGEX "/([Ll][Ii][Cc][Ee][Nn][CcSs][Ee]|[Cc][Oo][Pp][Yy][Ii][Nn][Gg])[^/]*$")
    if(NOT licences)
      string(APPEND failures "${package} has no licence file in ${MODULES}/${package}\n")
    endif()
    foreach(licence IN LISTS licences)
      holds("${package}" "${licence}")
    endforeach()
  endforeach()

  string(REPLACE "|" ";" LIBRARIES "${LIBRARIES}")
  if(NOT LIBRARIES)
    string(APPEND failures "no Debian library in the module is named\n")
  endif()
  foreach(library IN LISTS LIBRARIES)
    string(REGEX MATCH "^([^=]*)=(.*)$" _ "${library}")
    holds("${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}")
  endforeach()

  file(READ "${PAGE}/index.html" page)
  if(NOT page MATCHES "<a [^>]*href=\"THIRD-PARTY-NOTICES\\.txt\"")
    string(APPEND failures "index.html does not link THIRD-PARTY-NOTICES.txt\n")
  endif()
else()
  separate_arguments(flags UNIX_COMMAND "${FLAGS}")
  execute_process(COMMAND "${COMPILER}" ${flags} -print-file-name=libc.a OUTPUT_VARIABLE libc
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  file(REAL_PATH "${libc}" libc)
  execute_process(COMMAND dpkg-query -S "${libc}" OUTPUT_VARIABLE owner COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX REPLACE "[:,].*$" "" package "${owner}")
  holds("${package}" "/usr/share/doc/${package}/copyright")
  holds("the LGPL 2.1" /usr/share/common-licenses/LGPL-2.1)
  if(NOT notices MATCHES "GCC RUNTIME LIBRARY EXCEPTION\n+Version 3\\.1,.*requirements of the license of GCC\\.")
    string(APPEND failures "the notices lack the GCC Runtime Library Exception, version 3.1\n")
  endif()
endif()

if(failures)
  message(FATAL_ERROR "${NOTICES}:\n${failures}")
endif()
