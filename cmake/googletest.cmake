# Provides GTest::gtest and GTest::gtest_main, from the first of:
# - an installed GoogleTest built for the target (find_package), where the
#   build uses the C++ library it was built with, libstdc++;
# - the GoogleTest source tree that Debian's googletest package puts in
#   /usr/src/googletest;
# - a pinned release, downloaded and checked against its hash.
# The last two are built with the project, so they also serve cross builds.
# A source tree that FETCHCONTENT_SOURCE_DIR_GOOGLETEST names comes before
# all of them.

include(FetchContent)
include(CheckCXXSourceCompiles)
set(googletest_from URL https://github.com/google/googletest/archive/refs/tags/v1.14.0.tar.gz
                    URL_HASH SHA256=8ad598c73ad796e0d8280b082cebd82a630d73e73cd3c70057938a6501bba5d7)
if(EXISTS /usr/src/googletest/CMakeLists.txt)
  set(googletest_from SOURCE_DIR /usr/src/googletest)
endif()
# An installed GoogleTest is built against the system's libstdc++: a build
# against libc++ builds its own.
check_cxx_source_compiles("#include <version>\n#ifndef _LIBCPP_VERSION\n#error\n#endif\nint main() {}\n"
                          ELABORAZIONI_BUILDS_WITH_LIBCXX)
if(ELABORAZIONI_BUILDS_WITH_LIBCXX)
  FetchContent_Declare(googletest ${googletest_from} SYSTEM)
else()
  FetchContent_Declare(googletest ${googletest_from} SYSTEM FIND_PACKAGE_ARGS NAMES GTest)
endif()

# Someone else's code: its warnings are not ours to turn into errors.
function(elaborazioni_add_googletest)
  set(CMAKE_COMPILE_WARNING_AS_ERROR OFF)
  set(CMAKE_CXX_CLANG_TIDY "")
  set(CMAKE_CXX_CPPCHECK "")
  set(INSTALL_GTEST OFF)
  set(BUILD_GMOCK OFF)
  set(gtest_force_shared_crt ON)
  if(CMAKE_SYSTEM_NAME STREQUAL "WASI")
    # WASI has no threads, and its C++ runtime no exceptions.
    set(gtest_disable_pthreads ON)
  endif()
  FetchContent_MakeAvailable(googletest)
  if(CMAKE_SYSTEM_NAME STREQUAL "WASI")
    target_compile_definitions(gtest PUBLIC GTEST_HAS_EXCEPTIONS=0 GTEST_HAS_STREAM_REDIRECTION=0)
    # Newer GoogleTest includes <csignal>, which WASI has only emulated.
    target_compile_definitions(gtest PRIVATE _WASI_EMULATED_SIGNAL)
    target_link_libraries(gtest PUBLIC wasi-emulated-signal)
    # A newer WASI C library asks for main only weakly, which takes nothing
    # from an archive: the test programs ask for gtest_main's outright.
    target_link_options(gtest_main INTERFACE -Wl,--undefined=__main_argc_argv)
    target_compile_options(gtest PRIVATE -fno-exceptions)
    target_compile_options(gtest_main PRIVATE -fno-exceptions)
  endif()
endfunction()
elaborazioni_add_googletest()
