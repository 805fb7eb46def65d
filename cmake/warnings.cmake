# The compiler warnings for the project's own targets. Whether they are
# errors is decided by CMAKE_COMPILE_WARNING_AS_ERROR, which the developer
# and CI presets turn on.

function(elaborazioni_warnings target)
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
