# bd_package(NAME SOURCES ... DEPS ...)
# One static library per package folder; headers are included as
# "internal/<package>/<file>.h" from the repository root. Its sources are
# compiled in unity batches (BD_UNITY): each file of a batch shares the
# batch's translation unit, so the templates they all use are compiled once
# per batch instead of once per file. A file that gives a file-local name to
# something another file of its package names too is kept out of the
# batches with the source property SKIP_UNITY_BUILD_INCLUSION.
# With BD_PCH, every package reuses one precompiled header of the third-party
# and standard headers that most of them include (BD_PACKAGE_PCH_HEADERS).
# It is built without any package's macros, so it stays valid for each (a
# package may add macros of its own; none may change one of the header's).
# The libraries of some packages bring -pthread, which the header must share,
# and fmt's macro, which its fmt must share (GCC refuses a header that a
# macro of the command line would change): every package has both.
set(BD_PACKAGE_PCH_HEADERS
  <nlohmann/json.hpp> <fmt/format.h>
  <algorithm> <array> <atomic> <chrono> <cstdint> <cstring> <filesystem> <functional> <map> <memory>
  <mutex> <optional> <set> <span> <string> <string_view> <thread> <unordered_map> <utility> <vector>)

# _bd_pch_target(NAME): the object library that a shared precompiled header
# is built with, from an empty file of its own.
function(_bd_pch_target name)
  set(anchor ${CMAKE_BINARY_DIR}/${name}.cpp)
  if(NOT EXISTS ${anchor})
    file(WRITE ${anchor} "// The precompiled header ${name} is built with this empty file.\n")
  endif()
  add_library(${name} OBJECT ${anchor})
endfunction()

function(_bd_package_pch target)
  if(NOT BD_PCH)
    return()
  endif()
  if(NOT TARGET bd_package_pch)
    _bd_pch_target(bd_package_pch)
    target_link_libraries(bd_package_pch PRIVATE nlohmann_json::nlohmann_json fmt::fmt)
    target_compile_options(bd_package_pch PRIVATE -pthread)
    if(BD_FUZZ_HOOKS)
      target_compile_options(bd_package_pch PRIVATE ${BD_FUZZ_HOOKS})
    endif()
    target_precompile_headers(bd_package_pch PRIVATE ${BD_PACKAGE_PCH_HEADERS})
  endif()
  target_compile_options(${target} PRIVATE -pthread)
  target_link_libraries(${target} PRIVATE fmt::fmt)
  target_precompile_headers(${target} REUSE_FROM bd_package_pch)
endfunction()

function(bd_package name)
  cmake_parse_arguments(P "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${P_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${P_DEPS})
  set_target_properties(${name} PROPERTIES UNITY_BUILD ${BD_UNITY})
  if(BD_FUZZ_HOOKS)
    target_compile_options(${name} PRIVATE ${BD_FUZZ_HOOKS})
  endif()
  _bd_package_pch(${name})
endfunction()

# bd_test(NAME SOURCES ... DEPS ... [DEFINITIONS ...] [PROPERTIES ...])
# One GoogleTest suite; every test case becomes a ctest test, labelled with
# the suite's area (the folder under tests/ it lives in: `ctest -L kolva`).
#
# With BD_TEST_GROUPS off, NAME is the suite's own executable. With it on
# (make test, make tsan), the suites of one area make one executable,
# tests/<area>_suites, whose unity batches take the files of all of them,
# so that a build compiles the templates the tests share once per batch and
# links a few executables instead of one per suite; NAME is then an
# interface library that brings the suite's DEPS and DEFINITIONS (compile
# definitions) to it. Either way NAME takes add_dependencies; the libraries
# and macros of a suite go in DEPS and DEFINITIONS.
#
# PROPERTIES are ctest properties of every test case of the suite
# (RESOURCE_LOCK for cases that must not run beside each other, say); a
# suite with them keeps its own executable, as the properties are set per
# executable.
#
# Under ThreadSanitizer (BD_TSAN) only the suites of BD_THREAD_SUITES
# (cmake/thread_suites.cmake) are run; the others stay out of the build.
include(${CMAKE_CURRENT_LIST_DIR}/thread_suites.cmake)

# The heavy third-party headers of the tests, compiled once into one
# precompiled header that every suite reuses. A suite gets the same usage
# requirements as the header's own target, so that the header stays valid
# for it (a header built with other macros is refused, and -Winvalid-pch
# makes that an error under -Werror).
set(BD_TEST_PCH_HEADERS
  <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp> <httplib.h>
  <algorithm> <chrono> <filesystem> <functional> <future> <map> <memory> <mutex> <optional>
  <regex> <set> <span> <string> <string_view> <thread> <vector>)

function(_bd_test_usage target scope)
  target_include_directories(${target} ${scope} ${CMAKE_SOURCE_DIR})
  # GTK's flags hold -pthread, which defines _REENTRANT; every suite has it.
  target_compile_options(${target} ${scope} -pthread)
  target_link_libraries(${target} ${scope}
    GTest::gtest bd_test_main GTest::gmock nlohmann_json::nlohmann_json PkgConfig::HTTPLIB Threads::Threads)
endfunction()

function(_bd_test_pch target)
  if(NOT BD_PCH)
    return()
  endif()
  if(NOT TARGET bd_test_pch)
    _bd_pch_target(bd_test_pch)
    _bd_test_usage(bd_test_pch PUBLIC)
    target_precompile_headers(bd_test_pch PRIVATE ${BD_TEST_PCH_HEADERS})
  endif()
  target_precompile_headers(${target} REUSE_FROM bd_test_pch)
endfunction()

# The tests' files are compiled in unity batches as the packages' are: the
# files of an area share their fixtures' names (tests/support/log_context.h
# gives them one log context), and a file whose helpers share a name with
# another's keeps its own unit (bd_test_own_unit).
function(_bd_test_unity target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ${BD_UNITY})
endfunction()

# The discovery of a test executable's cases by ctest. Each case may run for
# BD_TEST_TIMEOUT seconds (300 unless the area's list sets it lower before
# its first bd_test: the suites that run a GTK loop or an X server take a
# small multiple of their normal time, so that a hang fails in a minute).
function(_bd_test_discover target area)
  if(NOT DEFINED BD_TEST_TIMEOUT)
    set(BD_TEST_TIMEOUT 300)
  endif()
  set(env "")
  if(BD_TSAN)
    # Stop at the first report, so that a race in a child process (the real
    # program of the end-to-end tests) ends it and fails its test too.
    set(env ENVIRONMENT "TSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/tsan_suppressions.txt halt_on_error=1 second_deadlock_stack=1")
  endif()
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT ${BD_TEST_TIMEOUT} LABELS ${area} ${env} ${ARGN})
endfunction()

# Under ThreadSanitizer, the target `thread_suites` builds the test
# executables to run and what they need, nothing else (make tsan).
function(_bd_thread_checked target)
  if(BD_TSAN)
    if(NOT TARGET thread_suites)
      add_custom_target(thread_suites)
    endif()
    add_dependencies(thread_suites ${target})
  endif()
endfunction()

function(bd_test name)
  cmake_parse_arguments(T "" "" "SOURCES;DEPS;DEFINITIONS;PROPERTIES" ${ARGN})
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "/.*" "" area "${rel}")

  set(run ON)
  if(BD_TSAN AND NOT name IN_LIST BD_THREAD_SUITES)
    set(run OFF)
  endif()

  if(BD_TEST_GROUPS AND NOT T_PROPERTIES)
    # NAME carries the suite's libraries and macros to its area's
    # executable, which compiles the sources of all its suites together.
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${T_DEPS})
    target_compile_definitions(${name} INTERFACE ${T_DEFINITIONS})
    if(NOT run)
      return()
    endif()
    set(group ${area}_suites)
    if(NOT TARGET ${group})
      add_executable(${group})
      set_target_properties(${group} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
      _bd_test_usage(${group} PRIVATE)
      _bd_test_unity(${group})
      _bd_test_pch(${group})
      _bd_test_discover(${group} ${area})
      _bd_thread_checked(${group})
    endif()
    target_sources(${group} PRIVATE ${T_SOURCES})
    target_link_libraries(${group} PRIVATE ${name})
  else()
    add_executable(${name} ${T_SOURCES})
    _bd_test_usage(${name} PRIVATE)
    _bd_test_unity(${name})
    target_link_libraries(${name} PRIVATE ${T_DEPS})
    target_compile_definitions(${name} PRIVATE ${T_DEFINITIONS})
    _bd_test_pch(${name})
    if(NOT run)
      set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
      return()
    endif()
    _bd_test_discover(${name} ${area} ${T_PROPERTIES})
    _bd_thread_checked(${name})
  endif()
endfunction()

# bd_test_own_unit(NAME FILES ...): files of suite NAME that keep a unit of
# their own, out of the unity batches (their file-local names are another
# file's too). The property is set where the suite's executable is made.
function(bd_test_own_unit name)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "/.*" "" area "${rel}")
  set(where "")
  if(TARGET ${area}_suites)
    set(where TARGET_DIRECTORY ${area}_suites)
  elseif(TARGET ${name})
    set(where TARGET_DIRECTORY ${name})
  endif()
  set_source_files_properties(${ARGN} ${where} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()
