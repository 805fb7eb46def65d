# Settings shared by every target of the project.

set(CMAKE_CXX_EXTENSIONS OFF)

include(cmake/link-mode.cmake)

# The copyright line of LICENSE, for the places that show it: the Windows
# program's version details and the packages.
file(STRINGS "${PROJECT_SOURCE_DIR}/LICENSE" ELABORAZIONI_COPYRIGHT REGEX "^Copyright \\(c\\) " LIMIT_COUNT 1)
string(REGEX REPLACE "^Copyright \\(c\\) [0-9, -]+ " "" ELABORAZIONI_COPYRIGHT_HOLDER "${ELABORAZIONI_COPYRIGHT}")
if(NOT ELABORAZIONI_COPYRIGHT OR ELABORAZIONI_COPYRIGHT_HOLDER STREQUAL ELABORAZIONI_COPYRIGHT)
  message(FATAL_ERROR "LICENSE has no line 'Copyright (c) <year> <holder>'")
endif()

# C++20 and warnings for the project's own targets. Whether they are errors is decided by
# CMAKE_COMPILE_WARNING_AS_ERROR, which the developer and CI presets turn on.
function(elaborazioni_target_defaults target)
  target_compile_features(${target} PRIVATE cxx_std_20)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 /permissive- /EHsc /utf-8)
  else()
    target_compile_options(
      ${target}
      PRIVATE -Wall
              -Wextra
              -Wpedantic
              -Wconversion
              -Wsign-conversion
              -Wshadow
              -Wcast-qual
              -Wold-style-cast
              -Wnon-virtual-dtor
              -Woverloaded-virtual)
  endif()
endfunction()
