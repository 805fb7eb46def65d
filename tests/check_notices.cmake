# Fails unless the web page's THIRD-PARTY-NOTICES.txt holds, word for word,
# every licence file of each npm package the page ships (the dependencies
# of PACKAGE_JSON, in MODULES) and each Debian copyright file of LIBRARIES
# (<package>=<copyright file>, separated by "|"), and index.html links it.
#   cmake -DPAGE=<page> -DMODULES=<node_modules> -DPACKAGE_JSON=<package.json>
#         -DLIBRARIES=<package>=<copyright>|... -P check_notices.cmake

cmake_minimum_required(VERSION 3.25)

file(READ "${PAGE}/THIRD-PARTY-NOTICES.txt" notices)
set(failures "")
# contains(<name> <file>): the notices hold the file's text whole.
function(contains name file)
  file(READ "${file}" text)
  string(FIND "${notices}" "${text}" at)
  if(at LESS 0 OR text STREQUAL "")
    set(failures "${failures}the notices lack ${name}'s ${file}\n" PARENT_SCOPE)
  endif()
endfunction()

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
    contains("${package}" "${licence}")
  endforeach()
endforeach()

string(REPLACE "|" ";" LIBRARIES "${LIBRARIES}")
if(NOT LIBRARIES)
  string(APPEND failures "no Debian library in the module is named\n")
endif()
foreach(library IN LISTS LIBRARIES)
  string(REGEX MATCH "^([^=]*)=(.*)$" _ "${library}")
  contains("${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}")
endforeach()

file(READ "${PAGE}/index.html" page)
if(NOT page MATCHES "<a [^>]*href=\"THIRD-PARTY-NOTICES\\.txt\"")
  string(APPEND failures "index.html does not link THIRD-PARTY-NOTICES.txt\n")
endif()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
