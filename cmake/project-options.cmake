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

include(cmake/target-defaults.cmake)

# What the program is, in its own language, for the Windows version details.
set(ELABORAZIONI_FILE_DESCRIPTION "Stampa i due risultati di un calcolo fisso su un intero a 32 bit")
