# Map renders over the project's own basemap.
set(OMBRIX_TEST_BASEMAP_DIR "${PROJECT_SOURCE_DIR}/assets/basemap")
if(OMBRIX_BUILD_TESTS)
  file(GLOB render_map_test_srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/map/*_test.cpp")
  ombrix_test(NAME ombrix_render_map_tests SOURCES ${render_map_test_srcs}
    DEPS ombrix_render OpenSSL::Crypto LABELS render ENVIRONMENT "OMBRIX_BASEMAP_DIR=${OMBRIX_TEST_BASEMAP_DIR}")
  # map_colours.hpp: the colours of a rendered map's data and of its colour bar.
  target_include_directories(ombrix_render_map_tests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src"
                                                             "${PROJECT_SOURCE_DIR}/tests/fixtures")
endif()
ombrix_benchmark(NAME ombrix_render_pipeline_bench SOURCES bench/pipeline_bench.cpp DEPS ombrix_render)
if(TARGET ombrix_render_pipeline_bench)
  target_include_directories(ombrix_render_pipeline_bench PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/tests/map")
endif()
