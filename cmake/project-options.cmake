# Settings shared by every target of the project.

set(CMAKE_CXX_EXTENSIONS OFF)
# A program for WASI is a WebAssembly module.
if(CMAKE_SYSTEM_NAME STREQUAL "WASI")
  set(CMAKE_EXECUTABLE_SUFFIX .wasm)
endif()

# elaborazioni_wasi_launcher(<target>): in a WASI build, the launcher that
# the web ZIP holds (app/elaborazioni-node.sh), named after the module, and
# its script beside the module, which the tests' emulator (cmake/wasi-run.sh)
# runs it with.
# The copies follow the sources: configure runs again when they change.
function(elaborazioni_wasi_launcher target)
  if(CMAKE_SYSTEM_NAME STREQUAL "WASI")
    configure_file("${PROJECT_SOURCE_DIR}/app/elaborazioni-node.sh" "${CMAKE_CURRENT_BINARY_DIR}/${target}" COPYONLY)
    configure_file("${PROJECT_SOURCE_DIR}/app/elaborazioni.mjs" "${CMAKE_CURRENT_BINARY_DIR}/elaborazioni.mjs"
                   COPYONLY)
  endif()
endfunction()

include(cmake/link-mode.cmake)

# The copyright line of LICENSE, for the places that show it: the Windows
# program's version details and the packages.
file(STRINGS "${PROJECT_SOURCE_DIR}/LICENSE" ELABORAZIONI_COPYRIGHT REGEX "^Copyright \\(c\\) " LIMIT_COUNT 1)
string(REGEX REPLACE "^Copyright \\(c\\) [0-9, -]+ " "" ELABORAZIONI_COPYRIGHT_HOLDER "${ELABORAZIONI_COPYRIGHT}")
if(NOT ELABORAZIONI_COPYRIGHT OR ELABORAZIONI_COPYRIGHT_HOLDER STREQUAL ELABORAZIONI_COPYRIGHT)
  message(FATAL_ERROR "LICENSE has no line 'Copyright (c) <year> <holder>'")
endif()

# elaborazioni_target_defaults(<target>): C++20, the warnings
# (cmake/warnings.cmake) and the hardening flags (cmake/hardening.cmake),
# for each of the project's own targets.
include(cmake/hardening.cmake)
include(cmake/warnings.cmake)
function(elaborazioni_target_defaults target)
  target_compile_features(${target} PRIVATE cxx_std_20)
  elaborazioni_warnings(${target})
  target_compile_options(${target} PRIVATE ${elaborazioni_hardening_compile})
  target_link_options(${target} PRIVATE ${elaborazioni_hardening_link})
endfunction()

# elaborazioni_not_run(<test> <reason>): a test that this build leaves out
# for lack of a tool says so at configure, in one form that CI collects.
function(elaborazioni_not_run test reason)
  message(STATUS "Not run: ${test} (${reason})")
endfunction()

# What the program is, in its own language, for the Windows version details.
set(ELABORAZIONI_FILE_DESCRIPTION "Stampa i due risultati di un calcolo fisso su un intero a 32 bit")
