# GoogleTest for every test folder (tests/ and plugins/tests), found once
# before any of them is added.
find_package(GTest QUIET)
if(NOT GTest_FOUND)
  # Debian's googletest package ships the sources.
  if(EXISTS /usr/src/googletest/CMakeLists.txt)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
  elseif(TAMBORIX_REQUIRE_TESTS)
    message(FATAL_ERROR "GoogleTest not found: apt-get install libgtest-dev googletest")
  else()
    # A build of the tool alone (scripts/setup.sh --tool) has no tests.
    message(STATUS "GoogleTest not found: the tests are not built (apt-get install libgtest-dev googletest)")
    set(BUILD_TESTING OFF)
    return()
  endif()
endif()
include(GoogleTest)

