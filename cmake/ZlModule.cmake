include(GoogleTest)

set(ZL_WARNINGS -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)

# zl_module(<name> [DEPENDS <targets>...])
# Builds the static library zl_<name> from the *.cpp files of the calling folder
# (tests *_test.cpp and benchmarks *_bench.cpp excluded), one test executable
# <name>_tests from every *_test.cpp, and one benchmark program per *_bench.cpp.
# Test and benchmark programs carry the project's version note (zl_version_note).
function(zl_module name)
  cmake_parse_arguments(ARG "" "" "DEPENDS;TEST_DEPENDS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(GLOB benches CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_bench.cpp)
  if(tests)
    list(REMOVE_ITEM sources ${tests})
  endif()
  if(benches)
    list(REMOVE_ITEM sources ${benches})
  endif()

  add_library(zl_${name} STATIC ${sources})
  target_include_directories(zl_${name} PUBLIC ${ZL_INCLUDE_ROOTS})
  target_compile_options(zl_${name} PRIVATE ${ZL_WARNINGS})
  target_link_libraries(zl_${name} PUBLIC ${ARG_DEPENDS})

  if(tests)
    add_executable(${name}_tests ${tests})
    # Test code is compiled without optimisation: it halves the build, and the
    # libraries under test keep the build type's flags.
    target_compile_options(${name}_tests PRIVATE ${ZL_WARNINGS} -O0)
    target_link_libraries(${name}_tests PRIVATE zl_${name} ${ARG_TEST_DEPENDS} GTest::gmock GTest::gtest_main)
    target_compile_definitions(${name}_tests PRIVATE
      ZL_BINARY_DIR="${CMAKE_BINARY_DIR}" ZL_SOURCE_DIR="${CMAKE_SOURCE_DIR}" ZL_PROJECT_VERSION="${PROJECT_VERSION}")
    zl_version_note(${name}_tests)
    gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} PROPERTIES TIMEOUT 300)
  endif()

  if(ZL_BUILD_BENCHMARKS AND benchmark_FOUND)
    foreach(bench ${benches})
      get_filename_component(bench_name ${bench} NAME_WE)
      add_executable(${bench_name} ${bench})
      target_compile_options(${bench_name} PRIVATE ${ZL_WARNINGS})
      target_link_libraries(${bench_name} PRIVATE zl_${name} benchmark::benchmark)
      zl_version_note(${bench_name})
    endforeach()
  endif()
endfunction()
