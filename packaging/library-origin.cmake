# elaborazioni_library_origin(<library> <prefix>): which Debian package gave
# the library that this build's compiler links for <library> (libc.a, say).
# Sets <prefix>_PATH, <prefix>_PACKAGE (the binary package), <prefix>_OWNER
# (the same with its architecture, for dpkg-query), <prefix>_SOURCE
# and <prefix>_SOURCE_VERSION (its source package), and <prefix>_COPYRIGHT
# (the package's copyright file). Stops configure if no package owns it. On a
# system without dpkg it sets nothing but <prefix>_FOUND, which is OFF.

find_program(DPKG_QUERY dpkg-query)

function(elaborazioni_library_origin library prefix)
  set(${prefix}_FOUND OFF PARENT_SCOPE)
  if(NOT DPKG_QUERY)
    return()
  endif()
  separate_arguments(flags UNIX_COMMAND "${CMAKE_CXX_FLAGS} ${CMAKE_EXE_LINKER_FLAGS}")
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${flags} -print-file-name=${library}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  file(REAL_PATH "${path}" path)
  execute_process(COMMAND ${DPKG_QUERY} -S "${path}" OUTPUT_VARIABLE owner RESULT_VARIABLE status ERROR_QUIET
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  # "libc6-dev:amd64: /usr/lib/x86_64-linux-gnu/libc.a"
  string(REGEX REPLACE ": /.*$" "" owner "${owner}")
  if(NOT status EQUAL 0 OR owner STREQUAL "")
    message(FATAL_ERROR "No Debian package owns ${path}, which the program links")
  endif()
  execute_process(COMMAND ${DPKG_QUERY} -W "-f=\${source:Package}\\n\${source:Version}\\n\${Version}" "${owner}"
                  OUTPUT_VARIABLE fields COMMAND_ERROR_IS_FATAL ANY)
  string(REPLACE "\n" ";" fields "${fields}")
  list(GET fields 0 source)
  list(GET fields 1 source_version)
  list(GET fields 2 version)
  string(REGEX REPLACE ":.*$" "" package "${owner}")
  set(${prefix}_FOUND ON PARENT_SCOPE)
  set(${prefix}_PATH "${path}" PARENT_SCOPE)
  set(${prefix}_PACKAGE "${package}" PARENT_SCOPE)
  set(${prefix}_OWNER "${owner}" PARENT_SCOPE)
  set(${prefix}_VERSION "${version}" PARENT_SCOPE)
  set(${prefix}_SOURCE "${source}" PARENT_SCOPE)
  set(${prefix}_SOURCE_VERSION "${source_version}" PARENT_SCOPE)
  set(${prefix}_COPYRIGHT "/usr/share/doc/${package}/copyright" PARENT_SCOPE)
endfunction()
