include(GoogleTest)

set(ZL_WARNINGS -Wall -Wextra -Wpedantic)
if(ZL_WERROR)
  list(APPEND ZL_WARNINGS -Werror)
endif()
# A unity build includes sources into one another, and GCC then takes a
# source's anonymous namespace for a header's.
if(CMAKE_UNITY_BUILD)
  list(APPEND ZL_WARNINGS -Wno-subobject-linkage)
endif()
# Test fixtures are written as short aggregates and designated initializers,
# which GCC 12 reports as missing initializers; production code keeps the warning.
set(ZL_TEST_WARNINGS ${ZL_WARNINGS} -Wno-missing-field-initializers)

set(ZL_TEST_LIBRARIES GTest::gmock GTest::gtest_main spdlog::spdlog fmt::fmt)

# Precompiled for every test program: the third-party headers nearly every test
# file pulls in. Project headers stay out, so that the one shared header does
# not open a module's headers to tests that do not declare it.
set(ZL_TEST_PCH_HEADERS
  <gmock/gmock.h> <gtest/gtest.h>
  <spdlog/spdlog.h> <fmt/format.h>
  <algorithm> <filesystem> <functional> <map> <memory> <optional> <string> <vector>)
# Every test program uses the one header built here, so their flags match its.
add_library(zl_test_pch OBJECT ${CMAKE_CURRENT_LIST_DIR}/test_pch.cpp)
target_compile_options(zl_test_pch PRIVATE ${ZL_TEST_WARNINGS} -O0)
target_link_libraries(zl_test_pch PRIVATE ${ZL_TEST_LIBRARIES})
target_precompile_headers(zl_test_pch PRIVATE ${ZL_TEST_PCH_HEADERS})
# The signal dispositions every test program starts with (see the source).
add_library(zl_test_signals OBJECT ${CMAKE_CURRENT_LIST_DIR}/test_signals.cpp)
target_compile_options(zl_test_signals PRIVATE ${ZL_TEST_WARNINGS})

# The include name of a module target: the folder its headers are included by
# ("zl_platform_win" -> "win", "zl_config" -> "config").
function(_zl_include_name target out)
  string(REGEX REPLACE "^zl_(platform_)?" "" name ${target})
  set(${out} ${name} PARENT_SCOPE)
endfunction()

# The folders the headers in `dirs` include from ("config" for #include "config/X.h").
function(_zl_header_includes out)
  set(found)
  foreach(dir ${ARGN})
    file(GLOB headers ${dir}/*.h)
    foreach(header ${headers})
      file(STRINGS ${header} lines REGEX "^#include [\"<][a-z0-9_]+/")
      foreach(line ${lines})
        string(REGEX REPLACE "^#include [\"<]([a-z0-9_]+)/.*" "\\1" folder "${line}")
        list(APPEND found ${folder})
      endforeach()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES found)
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# The library zl_<name> from the *.cpp files of the calling folder and of its
# SUBDIRS, less tests (*_test.cpp), benchmarks (*_bench.cpp) and `exclude`.
#
# Each module has an include root of its own holding only its folder, so that
# #include "<folder>/X.h" resolves only where the module is declared. A module
# sees its own headers and those of the modules it DEPENDS on; a declared
# module's own dependencies are passed on only when its headers include them.
function(_zl_library name dir_list exclude depends)
  set(sources)
  set(tests)
  set(benches)
  foreach(dir ${dir_list})
    file(GLOB dir_sources CONFIGURE_DEPENDS ${dir}/*.cpp)
    file(GLOB dir_tests CONFIGURE_DEPENDS ${dir}/*_test.cpp)
    file(GLOB dir_benches CONFIGURE_DEPENDS ${dir}/*_bench.cpp)
    list(APPEND sources ${dir_sources})
    list(APPEND tests ${dir_tests})
    list(APPEND benches ${dir_benches})
  endforeach()
  foreach(item ${tests} ${benches} ${exclude})
    list(REMOVE_ITEM sources ${item})
  endforeach()

  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(root ${CMAKE_BINARY_DIR}/zl_include/${name})
  file(MAKE_DIRECTORY ${root})
  # A subfolder with a CMakeLists.txt is a module of its own: its headers are
  # seen only where it is declared, not through the folder above it. Such a
  # folder's include root links its entries one by one, less those modules.
  file(GLOB entries LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  set(child_modules)
  foreach(entry ${entries})
    if(IS_DIRECTORY ${entry} AND EXISTS ${entry}/CMakeLists.txt)
      list(APPEND child_modules ${entry})
    endif()
  endforeach()
  if(child_modules)
    if(IS_SYMLINK ${root}/${folder})
      file(REMOVE ${root}/${folder})
    endif()
    file(MAKE_DIRECTORY ${root}/${folder})
    foreach(entry ${entries})
      if(NOT entry IN_LIST child_modules)
        get_filename_component(entry_name ${entry} NAME)
        file(CREATE_LINK ${entry} ${root}/${folder}/${entry_name} SYMBOLIC)
      endif()
    endforeach()
  else()
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${folder} SYMBOLIC)
  endif()

  add_library(zl_${name} STATIC ${sources})
  target_include_directories(zl_${name} PUBLIC ${root})
  target_compile_options(zl_${name} PRIVATE ${ZL_WARNINGS})

  _zl_header_includes(exposed ${dir_list})
  foreach(dep ${depends})
    set(scope PUBLIC)
    set(type)
    if(TARGET ${dep})
      get_target_property(type ${dep} TYPE)
    endif()
    # Interface libraries (zl_decnumber) are packages, not modules.
    if(dep MATCHES "^zl_" AND NOT type STREQUAL "INTERFACE_LIBRARY")
      _zl_include_name(${dep} dep_folder)
      if(NOT dep_folder IN_LIST exposed)
        set(scope PRIVATE)
      endif()
    endif()
    target_link_libraries(zl_${name} ${scope} ${dep})
  endforeach()

  set(ZL_LIB_TESTS ${tests} PARENT_SCOPE)
  set(ZL_LIB_BENCHES ${benches} PARENT_SCOPE)
endfunction()

# One test program <name>_tests from `tests`, linked with zl_<name>, the
# modules it depends on and `test_depends`; compiled without optimisation (it
# halves the build; the libraries under test keep the build type's flags).
function(_zl_tests name tests depends test_depends)
  if(NOT tests)
    return()
  endif()
  add_executable(${name}_tests ${tests} $<TARGET_OBJECTS:zl_test_signals>)
  target_compile_options(${name}_tests PRIVATE ${ZL_TEST_WARNINGS} -O0)
  target_link_libraries(${name}_tests PRIVATE zl_${name} ${depends} ${test_depends} ${ZL_TEST_LIBRARIES})
  target_compile_definitions(${name}_tests PRIVATE
    ZL_BINARY_DIR="${CMAKE_BINARY_DIR}" ZL_SOURCE_DIR="${CMAKE_SOURCE_DIR}" ZL_PROJECT_VERSION="${PROJECT_VERSION}")
  target_precompile_headers(${name}_tests REUSE_FROM zl_test_pch)
  zl_version_note(${name}_tests)
  if(ZL_TEST_SHARDS GREATER 0)
    # A few processes per program instead of one per test: under the
    # sanitizers, starting a test program costs more than most tests do.
    math(EXPR last "${ZL_TEST_SHARDS} - 1")
    foreach(index RANGE ${last})
      add_test(NAME ${name}_tests.shard${index} COMMAND ${name}_tests
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
      set_tests_properties(${name}_tests.shard${index} PROPERTIES
        ENVIRONMENT "GTEST_TOTAL_SHARDS=${ZL_TEST_SHARDS};GTEST_SHARD_INDEX=${index}"
        TIMEOUT 3600 LABELS ${name})
    endforeach()
  else()
    gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} PROPERTIES TIMEOUT 300 LABELS ${name})
  endif()
endfunction()

# One benchmark program per file, built only with ZL_BUILD_BENCHMARKS.
function(_zl_benchmarks name benches)
  if(NOT ZL_BUILD_BENCHMARKS OR NOT benchmark_FOUND)
    return()
  endif()
  foreach(bench ${benches})
    get_filename_component(bench_name ${bench} NAME_WE)
    add_executable(${bench_name} ${bench})
    target_compile_options(${bench_name} PRIVATE ${ZL_TEST_WARNINGS})
    target_link_libraries(${bench_name} PRIVATE zl_${name} ${ARGN} benchmark::benchmark)
    zl_version_note(${bench_name})
  endforeach()
endfunction()

# zl_module(<name> [DEPENDS <targets>...] [TEST_DEPENDS <targets>...] [SUBDIRS <folders>...])
# Builds the static library zl_<name> from the *.cpp files of the calling folder
# and of its SUBDIRS (tests *_test.cpp and benchmarks *_bench.cpp excluded), one
# test program <name>_tests from every *_test.cpp, and one benchmark program per
# *_bench.cpp. Declare in DEPENDS every module whose headers the module includes;
# TEST_DEPENDS adds modules (or packages) its tests alone use. Test and
# benchmark programs carry the project's version note (zl_version_note).
function(zl_module name)
  cmake_parse_arguments(ARG "" "" "DEPENDS;TEST_DEPENDS;SUBDIRS" ${ARGN})
  set(dirs ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(sub ${ARG_SUBDIRS})
    list(APPEND dirs ${CMAKE_CURRENT_SOURCE_DIR}/${sub})
  endforeach()
  _zl_library(${name} "${dirs}" "" "${ARG_DEPENDS}")
  _zl_tests(${name} "${ZL_LIB_TESTS}" "${ARG_DEPENDS}" "${ARG_TEST_DEPENDS}")
  _zl_benchmarks(${name} "${ZL_LIB_BENCHES}" ${ARG_DEPENDS} ${ARG_TEST_DEPENDS})
endfunction()

# zl_program(<program> [MAIN <file>] [VERSION <version>] [DEPENDS ...] [TEST_DEPENDS ...] [SUBDIRS ...])
# A program built like a module: the library zl_<folder> of everything but its
# main file (MAIN, default main.cpp; <folder> is the calling folder's name), the
# program <program> from the main file, version-noted (VERSION, default the
# project's), and the test program <folder>_tests linking the library. Tests
# that run the built program find it in ZL_<PROGRAM>_PROGRAM (upper case); the
# program is built before them.
function(zl_program program)
  cmake_parse_arguments(ARG "" "MAIN;VERSION" "DEPENDS;TEST_DEPENDS;SUBDIRS" ${ARGN})
  if(NOT ARG_MAIN)
    set(ARG_MAIN main.cpp)
  endif()
  get_filename_component(name ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  get_filename_component(main ${ARG_MAIN} ABSOLUTE)
  set(dirs ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(sub ${ARG_SUBDIRS})
    list(APPEND dirs ${CMAKE_CURRENT_SOURCE_DIR}/${sub})
  endforeach()
  _zl_library(${name} "${dirs}" "${main}" "${ARG_DEPENDS}")

  add_executable(${program} ${main})
  target_compile_options(${program} PRIVATE ${ZL_WARNINGS})
  target_link_libraries(${program} PRIVATE zl_${name} ${ARG_DEPENDS})
  if(ARG_VERSION)
    zl_version_note(${program} VERSION ${ARG_VERSION})
  else()
    zl_version_note(${program})
  endif()

  _zl_tests(${name} "${ZL_LIB_TESTS}" "${ARG_DEPENDS}" "${ARG_TEST_DEPENDS}")
  if(TARGET ${name}_tests)
    string(TOUPPER ${program} upper)
    target_compile_definitions(${name}_tests PRIVATE ZL_${upper}_PROGRAM="$<TARGET_FILE:${program}>")
    add_dependencies(${name}_tests ${program})
  endif()
  _zl_benchmarks(${name} "${ZL_LIB_BENCHES}" ${ARG_DEPENDS} ${ARG_TEST_DEPENDS})
endfunction()
