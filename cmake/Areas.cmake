# Helpers that declare an area library, its program, its tests and its benchmarks.
# Sources are collected from the folder, so adding a file needs no CMake edit.

set(QS_WARNINGS -Wall -Wextra -Werror)
if(QS_FUZZ)
  # The fuzz build compiles the tree with clang, whose warnings differ from
  # the compiler that gates it; there they are shown, not fatal.
  set(QS_WARNINGS -Wall -Wextra)
endif()

# qs_area(<target> [LINKS <libs...>] [PROGRAM <name> [PROGRAM_SOURCES <files...>]])
# Builds every *.cpp/*.c of the calling folder (except the program's sources)
# into the static library <target>. Include paths are relative to the root:
#   #include "corvex/runtime/String.h"
function(qs_area target)
  cmake_parse_arguments(A "" "PROGRAM" "LINKS;PROGRAM_SOURCES;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  set(program_sources)
  foreach(s IN LISTS A_PROGRAM_SOURCES A_EXCLUDE)
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${s})
  endforeach()
  foreach(s IN LISTS A_PROGRAM_SOURCES)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${s})
      list(APPEND program_sources ${CMAKE_CURRENT_SOURCE_DIR}/${s})
    endif()
  endforeach()
  if(NOT sources)
    # An area with no code yet still gives a linkable library.
    set(placeholder ${CMAKE_CURRENT_BINARY_DIR}/${target}_placeholder.cpp)
    file(WRITE ${placeholder} "namespace { [[maybe_unused]] int placeholder; }\n")
    set(sources ${placeholder})
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${target} PRIVATE ${QS_WARNINGS})
  target_link_libraries(${target} PUBLIC ${A_LINKS} Threads::Threads)
  if(A_PROGRAM AND program_sources)
    add_executable(${A_PROGRAM} ${program_sources})
    target_compile_options(${A_PROGRAM} PRIVATE ${QS_WARNINGS})
    target_link_libraries(${A_PROGRAM} PRIVATE ${target})
  endif()
endfunction()

# qs_tests(<label> LINKS <libs...> [DEPENDS <targets...>] [SLOW <files...>])
# One test binary per *_test.cpp of the calling folder, named <label>_<file>,
# labelled <label> in CTest. Test helpers (*.cpp without _test) of the folder
# are compiled into every binary of that folder. The binaries of the SLOW files
# (names without extension) are built always but become tests, labelled slow,
# only with -DQS_SLOW_TESTS=ON; then `ctest -L slow` runs them.
function(qs_tests label)
  cmake_parse_arguments(A "" "TIMEOUT" "LINKS;DEPENDS;SLOW" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(GLOB helpers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(REMOVE_ITEM helpers ${tests} "")
  set(helper_lib)
  if(helpers)
    set(helper_lib ${label}_testsupport)
    add_library(${helper_lib} STATIC ${helpers})
    target_compile_options(${helper_lib} PRIVATE ${QS_WARNINGS})
    target_link_libraries(${helper_lib} PUBLIC ${A_LINKS} GTest::gtest GTest::gmock)
    target_include_directories(${helper_lib} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  endif()
  foreach(t IN LISTS tests)
    get_filename_component(name ${t} NAME_WE)
    set(exe ${label}_${name})
    add_executable(${exe} ${t})
    target_compile_options(${exe} PRIVATE ${QS_WARNINGS})
    target_include_directories(${exe} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${exe} PRIVATE ${helper_lib} ${A_LINKS} GTest::gtest_main GTest::gmock)
    if(A_DEPENDS)
      add_dependencies(${exe} ${A_DEPENDS})
    endif()
    target_compile_definitions(${exe} PRIVATE
      QS_SOURCE_DIR="${PROJECT_SOURCE_DIR}" QS_BINARY_DIR="${PROJECT_BINARY_DIR}")
    set(test_label ${label})
    set(test_timeout ${A_TIMEOUT})
    if(name IN_LIST A_SLOW)
      if(NOT QS_SLOW_TESTS)
        continue()
      endif()
      set(test_label slow)
      set(test_timeout 3600)
    endif()
    if(QS_SANITIZE OR QS_TSAN)
      # Sanitized code runs several times slower.
      math(EXPR test_timeout "${test_timeout} * 3")
    endif()
    gtest_discover_tests(${exe}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      PROPERTIES LABELS ${test_label} TIMEOUT ${test_timeout})
  endforeach()
endfunction()

# qs_benchmarks(<label> LINKS <libs...>): one binary per *_bench.cpp.
function(qs_benchmarks label)
  cmake_parse_arguments(A "" "" "LINKS" ${ARGN})
  file(GLOB benches CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_bench.cpp)
  foreach(b IN LISTS benches)
    get_filename_component(name ${b} NAME_WE)
    add_executable(${label}_${name} ${b})
    target_compile_options(${label}_${name} PRIVATE ${QS_WARNINGS})
    target_include_directories(${label}_${name} PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${label}_${name} PRIVATE ${A_LINKS} benchmark::benchmark_main)
  endforeach()
endfunction()
