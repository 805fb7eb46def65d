# What the program links, and what is owed for it. A static program carries
# parts of the C library and the C++ runtime, so its packages say so: the
# Debian package names their source packages in Static-Built-Using (and the
# C library's, whose licence asks for its source, in Built-Using), every package
# holds THIRD-PARTY-NOTICES.txt with their licences, taken from the copyright
# files of the Debian packages that this build links, and the release
# publishes the C library's source beside the programs.

find_program(DPKG_QUERY dpkg-query)

# elaborazioni_library_origin(<library> <prefix>): which Debian package gave
# the library that this build's compiler links for <library> (libc.a, say).
# Sets <prefix>_PACKAGE (the binary package), <prefix>_OWNER (the same with
# its architecture, for dpkg-query), <prefix>_VERSION, <prefix>_SOURCE and
# <prefix>_SOURCE_VERSION (its source package), and <prefix>_COPYRIGHT (the
# package's copyright file). Stops configure if no package owns it.
function(elaborazioni_library_origin library prefix)
  separate_arguments(flags UNIX_COMMAND "${CMAKE_CXX_FLAGS} ${CMAKE_EXE_LINKER_FLAGS}")
  # clang's target, which CMake gives it apart from the flags.
  if(CMAKE_CXX_COMPILER_TARGET)
    list(PREPEND flags "--target=${CMAKE_CXX_COMPILER_TARGET}")
  endif()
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
  set(${prefix}_PACKAGE "${package}" PARENT_SCOPE)
  set(${prefix}_OWNER "${owner}" PARENT_SCOPE)
  set(${prefix}_VERSION "${version}" PARENT_SCOPE)
  set(${prefix}_SOURCE "${source}" PARENT_SCOPE)
  set(${prefix}_SOURCE_VERSION "${source_version}" PARENT_SCOPE)
  set(${prefix}_COPYRIGHT "/usr/share/doc/${package}/copyright" PARENT_SCOPE)
endfunction()

# A WebAssembly build's page carries the notices of all it holds
# (web/assemble.cmake).
if(NOT ELABORAZIONI_SELF_CONTAINED OR CMAKE_SYSTEM_NAME STREQUAL "WASI")
  return()
endif()
if(NOT DPKG_QUERY)
  message(STATUS "Not a Debian system: the packages go without third-party notices")
  return()
endif()

set(notices "${PROJECT_BINARY_DIR}/packaging/THIRD-PARTY-NOTICES.txt")
set(rule "========================================================================")

# elaborazioni_copyright_paragraphs(<variable> <file> <first line>...): the
# paragraphs of a machine-readable Debian copyright file whose first line
# is one of those given, in the file's order, each followed by a blank line.
function(elaborazioni_copyright_paragraphs variable file)
  file(READ "${file}" rest)
  set(paragraphs "")
  string(APPEND rest "\n\n")
  while(TRUE)
    string(FIND "${rest}" "\n\n" end)
    if(end LESS 0)
      break()
    endif()
    string(SUBSTRING "${rest}" 0 ${end} paragraph)
    math(EXPR end "${end} + 2")
    string(SUBSTRING "${rest}" ${end} -1 rest)
    string(FIND "${paragraph}" "\n" newline)
    string(SUBSTRING "${paragraph}" 0 ${newline} first)
    if(first IN_LIST ARGN)
      string(APPEND paragraphs "${paragraph}\n\n")
    endif()
  endwhile()
  set(${variable} "${paragraphs}" PARENT_SCOPE)
endfunction()

# section(<variable> <title> <text>): appends a titled section.
function(section variable title body)
  string(REGEX REPLACE "\n+$" "" body "${body}")
  set(${variable} "${${variable}}\n\n${rule}\n${title}\n${rule}\n\n${body}\n" PARENT_SCOPE)
endfunction()

# Where the libraries come from: the C++ runtime, libstdc++ or libc++, and
# the C runtime (glibc, or on Windows MinGW-w64's). A libc++ unpacked for
# the build (cmake/linux.cmake) is no installed package: the control
# fields in its PACKAGE file say which it is.
if(ELABORAZIONI_LIBCXX_ROOT)
  file(STRINGS "${ELABORAZIONI_LIBCXX_ROOT}/PACKAGE" fields)
  foreach(field IN LISTS fields)
    if(field MATCHES "^(Package|Version|Source): (.*)$")
      set(libcxx_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
    endif()
  endforeach()
  if(NOT libcxx_Package OR NOT libcxx_Version)
    message(FATAL_ERROR "${ELABORAZIONI_LIBCXX_ROOT}/PACKAGE names no package and version")
  endif()
  set(cxx_PACKAGE "${libcxx_Package}")
  set(cxx_VERSION "${libcxx_Version}")
  # "llvm-toolchain-19 (1:19.1.7-3)", or the bare name for the same version.
  set(cxx_SOURCE_VERSION "${cxx_VERSION}")
  if(libcxx_Source MATCHES "^([^ ]+) \\((.*)\\)$")
    set(cxx_SOURCE "${CMAKE_MATCH_1}")
    set(cxx_SOURCE_VERSION "${CMAKE_MATCH_2}")
  elseif(libcxx_Source)
    set(cxx_SOURCE "${libcxx_Source}")
  else()
    set(cxx_SOURCE "${cxx_PACKAGE}")
  endif()
  set(cxx_COPYRIGHT "${ELABORAZIONI_LIBCXX_ROOT}/usr/share/doc/${cxx_PACKAGE}/copyright")
elseif(ELABORAZIONI_HAVE_LIBCXX)
  elaborazioni_library_origin(libc++.a cxx)
else()
  elaborazioni_library_origin(libstdc++.a cxx)
endif()
if(WIN32)
  elaborazioni_library_origin(libmingwex.a mingw)
  set(sources_of_notices "${cxx_COPYRIGHT}" "${mingw_COPYRIGHT}")
else()
  elaborazioni_library_origin(libc.a libc)
  elaborazioni_library_origin(libgcc.a gcc_support)
  set(sources_of_notices "${cxx_COPYRIGHT}" "${gcc_support_COPYRIGHT}" "${libc_COPYRIGHT}"
                         /usr/share/common-licenses/LGPL-2.1)
  if(ELABORAZIONI_HAVE_LIBCXX)
    list(APPEND sources_of_notices /usr/share/common-licenses/Apache-2.0)
  endif()

  # Static-Built-Using: the source packages of all the program carries, the
  # C library, GCC's support library and the C++ runtime. Built-Using: the C
  # library's alone, the one whose licence (the LGPL) asks for its source.
  set(static_built_using "")
  foreach(origin IN ITEMS libc gcc_support cxx)
    list(APPEND static_built_using "${${origin}_SOURCE} (= ${${origin}_SOURCE_VERSION})")
  endforeach()
  list(REMOVE_DUPLICATES static_built_using)
  list(JOIN static_built_using ", " static_built_using)
  set(built_using "${libc_SOURCE} (= ${libc_SOURCE_VERSION})")
  message(STATUS "Static-Built-Using: ${static_built_using}")
endif()
# A system that leaves out /usr/share/doc gets packages without the notices
# (python3 -m release check-packages then fails).
foreach(file IN LISTS sources_of_notices)
  if(NOT EXISTS "${file}")
    message(WARNING "${file} is missing: the packages go without third-party notices")
    return()
  endif()
endforeach()

# The GCC Runtime Library Exception, from the copyright file of the package
# that gave libstdc++, or with libc++ libgcc.
set(gcc_origin cxx)
if(ELABORAZIONI_HAVE_LIBCXX)
  set(gcc_origin gcc_support)
endif()
set(gcc_copyright_file "${${gcc_origin}_COPYRIGHT}")
file(READ "${gcc_copyright_file}" gcc_copyright)
string(REGEX MATCH "GCC RUNTIME LIBRARY EXCEPTION\n.*requirements of the license of GCC\\." exception
             "${gcc_copyright}")
if(NOT exception)
  message(FATAL_ERROR "Third-party notices: no GCC Runtime Library Exception in ${gcc_copyright_file}")
endif()
set(gcc_package "${${gcc_origin}_PACKAGE} ${${gcc_origin}_VERSION} (source package ${${gcc_origin}_SOURCE}
  ${${gcc_origin}_SOURCE_VERSION})")
if(ELABORAZIONI_HAVE_LIBCXX)
  set(gcc_summary
      "* GCC's support library (libgcc, with its unwinder), from Debian's package
  ${gcc_package}: the GNU General Public License, version 3 or later, with
  the GCC Runtime Library Exception, version 3.1, below, which lets a
  program compiled with GCC or linked with its runtime carry it under terms
  of its own choice.")
else()
  set(gcc_summary
      "* GCC's C++ runtime (libstdc++) and support library (libgcc), from Debian's
  package ${gcc_package}: the GNU General Public License, version 3 or later,
  with the GCC Runtime Library Exception, version 3.1, below, which lets a
  program compiled with GCC carry them under terms of its own choice.")
endif()

if(WIN32)
  # The MinGW-w64 runtime and winpthreads: only the parts linked in, the
  # C runtime start-up, gdtoa and printf code, and winpthreads.
  elaborazioni_copyright_paragraphs(
    mingw_notices "${mingw_COPYRIGHT}"
    "Files: *"
    "Files: mingw-w64-crt/gdtoa/*"
    "Files: mingw-w64-crt/gdtoa/qnan.c"
    "Files: mingw-w64-crt/misc/basename.c"
    "Files: mingw-w64-libraries/winpthreads/*"
    "Files: mingw-w64-libraries/winpthreads/include/pthread.h"
    "License: expat")
  set(text
      "Third-party software in ${PROJECT_NAME} ${PROJECT_VERSION} for Windows

The program is linked statically: it carries parts of these libraries, whose
licences follow.

* The MinGW-w64 runtime and its POSIX threads library (winpthreads), from
  Debian's package ${mingw_PACKAGE} ${mingw_VERSION} (source package ${mingw_SOURCE}
  ${mingw_SOURCE_VERSION}): the Zope Public License 2.1, and for winpthreads the
  MIT (Expat) licence, with the notices of the parts named below.
${gcc_summary}")
  section(text "MinGW-w64 and winpthreads: from Debian's copyright file (${mingw_COPYRIGHT})" "${mingw_notices}")
else()
  # Debian's cross C libraries (libc6-dev-<arch>-cross 2.36-8cross1) are
  # built from the glibc source package of the version before "cross".
  if(libc_SOURCE STREQUAL "glibc")
    set(glibc_version "${libc_SOURCE_VERSION}")
  else()
    string(REGEX REPLACE "cross[0-9]+$" "" glibc_version "${libc_VERSION}")
  endif()
  string(REGEX REPLACE "-[^-]*$" "" glibc_upstream "${glibc_version}")
  string(REGEX REPLACE "^[0-9]+:" "" glibc_upstream "${glibc_upstream}")
  # What the mirror held of it, which can change, is sources/MISSING's to
  # say, so that the notice is the same whatever was fetched.
  set(glibc_source_text
      "Its complete source code, Debian's source package glibc ${glibc_version}
  (or Debian's glibc-source package of that version, which holds the same),
  is published with the release, in the folder sources/ beside the packages.
  Where the Debian mirror no longer had it, sources/MISSING says so and what
  the release holds instead, such as glibc's upstream source
  (glibc_${glibc_upstream}.orig.tar.xz).")
  file(READ "${libc_COPYRIGHT}" glibc_copyright)
  file(READ /usr/share/common-licenses/LGPL-2.1 lgpl)
  if(ELABORAZIONI_HAVE_LIBCXX)
    set(libcxx_source_text
        "Its complete source code, Debian's source package ${cxx_SOURCE}
  ${cxx_SOURCE_VERSION}, is published with the release, in the folder sources/
  beside the packages, or sources/MISSING says that the Debian mirror no
  longer had it.")
    file(READ "${cxx_COPYRIGHT}" libcxx_copyright)
    file(READ /usr/share/common-licenses/Apache-2.0 apache)
    set(cxx_summary
        "* LLVM's C++ runtime (libc++, with libc++abi), from Debian's package
  ${cxx_PACKAGE} ${cxx_VERSION} (source package ${cxx_SOURCE} ${cxx_SOURCE_VERSION}):
  the Apache License, version 2.0, with the LLVM Exceptions, both below, and
  some parts under the other licences in Debian's copyright file below.
  ${libcxx_source_text}
${gcc_summary}")
  else()
    execute_process(COMMAND ${DPKG_QUERY} -L ${cxx_OWNER} OUTPUT_VARIABLE cxx_files COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX MATCH "[^\n]*/bits/stl_algo\\.h" stl_header "${cxx_files}")
    file(READ "${stl_header}" stl_source)
    string(REGEX MATCH "Copyright \\(c\\) 1994\n.*without express or implied warranty\\.\n \\*/" stl_notices
                 "${stl_source}")
    string(REGEX REPLACE "\n \\*/$" "" stl_notices "${stl_notices}")
    string(REGEX REPLACE "\n \\* ?" "\n" stl_notices "${stl_notices}")
    set(cxx_summary "${gcc_summary}
  Parts of libstdc++ carry the Hewlett-Packard and Silicon Graphics notices
  below.")
  endif()

  set(text
      "Third-party software in ${PROJECT_NAME} ${PROJECT_VERSION} for Linux

The program is linked statically: it carries parts of these libraries, whose
licences follow.

* The GNU C Library (glibc) ${glibc_version}, from Debian's package ${libc_PACKAGE}
  ${libc_VERSION} (source package ${libc_SOURCE} ${libc_SOURCE_VERSION}): the GNU
  Lesser General Public License, version 2.1 or later, with some parts under
  the other licences in Debian's copyright file below.
  ${glibc_source_text}
  The program's own source code is published under the MIT licence, so that
  it can be rebuilt and relinked with a changed library.
${cxx_summary}")
  section(text "The GNU C Library: Debian's copyright file (${libc_COPYRIGHT})" "${glibc_copyright}")
  section(text "GNU Lesser General Public License, version 2.1" "${lgpl}")
  if(ELABORAZIONI_HAVE_LIBCXX)
    section(text "libc++ and libc++abi: the copyright file of Debian's ${cxx_PACKAGE}" "${libcxx_copyright}")
    section(text "Apache License, version 2.0" "${apache}")
  endif()
endif()
section(text "GCC Runtime Library Exception (from ${gcc_copyright_file})" "${exception}")
if(NOT WIN32 AND NOT ELABORAZIONI_HAVE_LIBCXX)
  section(text "Notices in libstdc++'s headers (${stl_header})" "${stl_notices}")
endif()

file(WRITE "${notices}" "${text}")
# For the release (python3 -m release build): the sources it publishes beside
# a Linux program, and its Debian package's Built-Using fields.
if(NOT WIN32)
  set(sources "Built-Using: ${built_using}\nStatic-Built-Using: ${static_built_using}\n")
  string(APPEND sources "C-Library-Source: glibc ${glibc_version}\n")
  if(ELABORAZIONI_HAVE_LIBCXX)
    string(APPEND sources "Libcxx-Source: ${cxx_SOURCE} ${cxx_SOURCE_VERSION}\n")
  endif()
  file(WRITE "${PROJECT_BINARY_DIR}/packaging/sources" "${sources}")
endif()
if(WIN32)
  install(FILES "${notices}" DESTINATION .)
else()
  install(FILES "${notices}" DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
