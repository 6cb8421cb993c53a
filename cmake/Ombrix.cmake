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

# A library's sources compiled in batches of up to 16 files parse the headers they share once per
# batch: most of what a source costs to compile. A file that keeps a name to itself which another
# file of its library also declares, or that leaks declarations into the files after it, is
# compiled on its own (scripts/unity_exclusions.py finds them when the build is configured; a
# batch must not change which function a call picks). Off by default: the test command turns it
# on, and an edit then recompiles the file's whole batch.
option(OMBRIX_UNITY_BUILD "Compile each library's sources in batches" OFF)
if(OMBRIX_UNITY_BUILD)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  execute_process(
    COMMAND "${Python3_EXECUTABLE}" "${CMAKE_CURRENT_LIST_DIR}/../scripts/unity_exclusions.py"
            "${CMAKE_CURRENT_LIST_DIR}/.." "${CMAKE_BINARY_DIR}/unity_exclusions.cmake"
    RESULT_VARIABLE unity_scan_result)
  if(NOT unity_scan_result EQUAL 0)
    message(FATAL_ERROR "scripts/unity_exclusions.py failed")
  endif()
  include("${CMAKE_BINARY_DIR}/unity_exclusions.cmake")
endif()

function(ombrix_library)
  cmake_parse_arguments(ARG "" "NAME" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/src/*.c")
  add_library(${ARG_NAME} STATIC ${srcs})
  if(OMBRIX_UNITY_BUILD)
    set_target_properties(${ARG_NAME} PROPERTIES
      UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16 UNITY_BUILD_RELOCATABLE ON)
    foreach(src IN LISTS srcs)
      file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${src}")
      if(rel IN_LIST OMBRIX_UNITY_SKIP)
        set_source_files_properties("${src}" TARGET_DIRECTORY ${ARG_NAME} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endif()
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
# A test program's sources compiled as one translation unit (batches of up to 16 files) parse
# GoogleTest, nlohmann::json and the library headers once rather than once per file, and
# instantiate their templates once: most of what a test file costs to compile at -O0. Off by
# default so that editing one test file recompiles only that file.
option(OMBRIX_TEST_UNITY_BUILD "Compile each C++ test program's sources in batches" OFF)

function(ombrix_test)
  if(NOT OMBRIX_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;DEPS;LABELS;ENVIRONMENT;FIXTURES" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_compile_options(${ARG_NAME} PRIVATE ${OMBRIX_TEST_COMPILE_OPTIONS})
  if(OMBRIX_TEST_UNITY_BUILD)
    # Relative includes in the generated batch files keep them alike in every clone, so the
    # compiler cache serves one clone's objects to another.
    set_target_properties(${ARG_NAME} PROPERTIES
      UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16 UNITY_BUILD_RELOCATABLE ON)
  endif()
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main)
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
