# Provides GTest::gtest and GTest::gtest_main: the installed GoogleTest where
# there is one, otherwise a pinned release built with the project. Point
# FETCHCONTENT_SOURCE_DIR_GOOGLETEST at a source tree (Debian's googletest
# package has one in /usr/src/googletest) to build from it offline.

find_package(GTest QUIET)

if(NOT GTest_FOUND)
  include(FetchContent)
  FetchContent_Declare(
    googletest
    URL https://github.com/google/googletest/archive/refs/tags/v1.14.0.tar.gz
    URL_HASH SHA256=8ad598c73ad796e0d8280b082cebd82a630d73e73cd3c70057938a6501bba5d7
    SYSTEM)

  # Someone else's code: its warnings are not ours to turn into errors.
  function(elaborazioni_add_googletest)
    set(CMAKE_COMPILE_WARNING_AS_ERROR OFF)
    set(INSTALL_GTEST OFF)
    set(BUILD_GMOCK OFF)
    set(gtest_force_shared_crt ON)
    FetchContent_MakeAvailable(googletest)
  endfunction()
  elaborazioni_add_googletest()

  add_library(GTest::gtest ALIAS gtest)
  add_library(GTest::gtest_main ALIAS gtest_main)
endif()
