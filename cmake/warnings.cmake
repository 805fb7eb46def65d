# C++20, warnings and hardening for the project's own targets. Whether the
# warnings are errors is decided by CMAKE_COMPILE_WARNING_AS_ERROR, which the
# developer and CI presets turn on; the hardening flags are those that
# cmake/hardening.cmake found.
include(${CMAKE_CURRENT_LIST_DIR}/hardening.cmake)

function(elaborazioni_target_defaults target)
  target_compile_options(${target} PRIVATE ${elaborazioni_hardening_compile})
  target_link_options(${target} PRIVATE ${elaborazioni_hardening_link})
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
