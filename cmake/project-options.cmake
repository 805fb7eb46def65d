# Settings shared by every target of the project.

set(CMAKE_CXX_EXTENSIONS OFF)

# A static C++ runtime makes the program start several times faster (the
# loader has no libstdc++ symbols to resolve) and, on Windows, run without
# MinGW's DLLs beside it; packagers may prefer the shared one. MSVC builds
# choose their runtime with CMAKE_MSVC_RUNTIME_LIBRARY instead.
if(MINGW)
  set(elaborazioni_static_runtime_default ON)
else()
  set(elaborazioni_static_runtime_default OFF)
endif()
option(ELABORAZIONI_STATIC_RUNTIME "Link the C++ runtime statically (GCC and Clang)"
       ${elaborazioni_static_runtime_default})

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

  # --gc-sections leaves out the parts of the static runtime that the program
  # does not use: a smaller file that loads faster.
  get_target_property(type ${target} TYPE)
  if(ELABORAZIONI_STATIC_RUNTIME AND type STREQUAL "EXECUTABLE" AND NOT MSVC)
    if(MINGW)
      # -static also takes in winpthread, which -static-libstdc++ leaves as a DLL.
      target_link_options(${target} PRIVATE -static -Wl,--gc-sections)
    else()
      target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc -Wl,--gc-sections)
    endif()
  endif()
endfunction()
