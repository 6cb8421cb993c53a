# Every third-party library the project links, found once here so each library folder only names targets.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(TBB REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(Freetype REQUIRED)
find_package(PNG REQUIRED)
find_package(OpenJPEG REQUIRED)
pkg_check_modules(LZ4 REQUIRED IMPORTED_TARGET liblz4)

# shapelib ships no CMake or pkg-config file on every distribution.
find_path(SHAPELIB_INCLUDE_DIR shapefil.h REQUIRED)
find_library(SHAPELIB_LIBRARY NAMES shp REQUIRED)
if(NOT TARGET shapelib::shp)
  add_library(shapelib::shp UNKNOWN IMPORTED)
  set_target_properties(shapelib::shp PROPERTIES
    IMPORTED_LOCATION "${SHAPELIB_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${SHAPELIB_INCLUDE_DIR}")
endif()

if(NOT TARGET openjp2)
  message(FATAL_ERROR "OpenJPEG found but the openjp2 target is missing")
endif()

if(OMBRIX_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(OMBRIX_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
if(OMBRIX_BUILD_PYTHON)
  find_package(Python3 REQUIRED COMPONENTS Interpreter Development.Module)
endif()
find_package(Python3 COMPONENTS Interpreter)
