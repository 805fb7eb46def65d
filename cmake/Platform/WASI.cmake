# CMake's platform file for WASI, which CMake before 3.31 lacks (from 3.31
# on, CMake's own, an empty one, is taken instead): libraries are static
# archives. The programs' suffix is set in cmake/project-options.cmake.
set(CMAKE_STATIC_LIBRARY_PREFIX lib)
set(CMAKE_STATIC_LIBRARY_SUFFIX .a)
