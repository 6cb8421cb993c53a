# Helpers shared by every library folder.
#
#   ombrix_library(NAME <target> [DEPS <targets...>] [PRIVATE_DEPS <targets...>])
#     Static library from src/**/*.cpp with include/ public. The target is also
#     reachable as ombrix::<target>.
#   ombrix_test(NAME <exe> SOURCES <files...> [DEPS <targets...>] [LABELS <labels...>]
#               [ENVIRONMENT <VAR=value...>] [FIXTURES <fixture names...>])
#     GoogleTest executable, tests discovered one by one for CTest.
#   ombrix_benchmark(NAME <exe> SOURCES <files...> [DEPS <targets...>])
#   ombrix_fuzzer(NAME <exe> SOURCES <files...> [DEPS <targets...>] [CORPUS <dir>])
#     libFuzzer target; scripts/test.sh runs each briefly with its seed corpus. The target
#     ombrix_fuzzers builds every one of them and only the libraries they link.

function(ombrix_library)
  cmake_parse_arguments(ARG "" "NAME" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/src/*.c")
  add_library(${ARG_NAME} STATIC ${srcs})
  add_library(ombrix::${ARG_NAME} ALIAS ${ARG_NAME})
  target_include_directories(${ARG_NAME}
    PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include"
    PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src")
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# Options for the tests' own sources only; the libraries they test keep the build type's. The
# test command compiles the test sources at -O0: they are the larger share of its compile time
# and run the same at any level, while the code under test stays optimised.
set(OMBRIX_TEST_COMPILE_OPTIONS "" CACHE STRING "Extra compile options for the sources of the C++ tests")
# The test programs precompile the headers nearly every test source includes (GoogleTest, the
# JSON and format libraries, the standard library) once, in a small host program of their own, and
# every test program uses that one header: parsing them is most of what a test source costs to
# compile at -O0. The libraries under test never use it, so they compile exactly as
# `pip install .` compiles them; a test source still compiles on its own, never beside another.
# The host has the test sources' options and none of their definitions: a definition on a test
# program's command line that the header never reads leaves it usable.
option(OMBRIX_TEST_PCH "Precompile the common headers of the C++ test programs" ON)
set(OMBRIX_TEST_PCH_HEADERS
  <gtest/gtest.h> <nlohmann/json.hpp> <fmt/format.h>
  <algorithm> <array> <atomic> <chrono> <cmath> <cstdint> <cstdio> <cstdlib> <cstring>
  <filesystem> <fstream> <functional> <limits> <map> <memory> <optional> <set> <sstream>
  <stdexcept> <string> <string_view> <thread> <utility> <vector>)

function(ombrix_test_pch_host)
  if(TARGET ombrix_test_pch)
    return()
  endif()
  add_executable(ombrix_test_pch "${PROJECT_SOURCE_DIR}/cmake/test_pch_host.cpp")
  target_compile_options(ombrix_test_pch PRIVATE ${OMBRIX_TEST_COMPILE_OPTIONS})
  target_link_libraries(ombrix_test_pch PRIVATE GTest::gtest GTest::gtest_main
                        nlohmann_json::nlohmann_json fmt::fmt)
  target_precompile_headers(ombrix_test_pch PRIVATE ${OMBRIX_TEST_PCH_HEADERS})
endfunction()

function(ombrix_test)
  if(NOT OMBRIX_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;DEPS;LABELS;ENVIRONMENT;FIXTURES" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_compile_options(${ARG_NAME} PRIVATE ${OMBRIX_TEST_COMPILE_OPTIONS})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main
                        nlohmann_json::nlohmann_json fmt::fmt)
  if(OMBRIX_TEST_PCH)
    ombrix_test_pch_host()
    target_precompile_headers(${ARG_NAME} REUSE_FROM ombrix_test_pch)
  endif()
  target_compile_definitions(${ARG_NAME} PRIVATE
    OMBRIX_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    OMBRIX_TEST_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests"
    OMBRIX_TEST_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}")
  set(props "")
  if(ARG_LABELS)
    string(REPLACE ";" "\\;" labels "${ARG_LABELS}")
    list(APPEND props LABELS "${labels}")
  endif()
  if(ARG_ENVIRONMENT)
    string(REPLACE ";" "\\;" env "${ARG_ENVIRONMENT}")
    list(APPEND props ENVIRONMENT "${env}")
  endif()
  if(ARG_FIXTURES)
    string(REPLACE ";" "\\;" fixtures "${ARG_FIXTURES}")
    list(APPEND props FIXTURES_REQUIRED "${fixtures}")
  endif()
  include(GoogleTest)
  gtest_discover_tests(${ARG_NAME}
    WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${props})
endfunction()

function(ombrix_benchmark)
  if(NOT OMBRIX_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  target_compile_definitions(${ARG_NAME} PRIVATE OMBRIX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  # bench_measure.hpp: the timing and peak-memory readers every benchmark shares.
  target_include_directories(${ARG_NAME} PRIVATE "${PROJECT_SOURCE_DIR}/tests/fixtures")
  set_target_properties(${ARG_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
endfunction()

function(ombrix_fuzzer)
  if(NOT OMBRIX_BUILD_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "NAME;CORPUS" "SOURCES;DEPS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_compile_options(${ARG_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${ARG_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS})
  set_target_properties(${ARG_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/fuzzers")
  set_property(GLOBAL APPEND PROPERTY OMBRIX_FUZZERS ${ARG_NAME})
  if(ARG_CORPUS)
    file(WRITE "${CMAKE_BINARY_DIR}/fuzzers/${ARG_NAME}.corpus" "${ARG_CORPUS}")
  endif()
endfunction()
