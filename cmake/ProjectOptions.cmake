# Build-wide options and the helpers every subsystem folder uses.

option(VISIO_BUILD_TESTS "Build the unit tests and the test kit" ON)
option(VISIO_BUILD_BENCH "Build the benchmarks in bench/ (measure in a Release build)" OFF)
option(VISIO_BUILD_FUZZ "Build the fuzz targets in fuzz/ (clang only)" OFF)
option(VISIO_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(VISIO_TSAN "Build with ThreadSanitizer (the test programs of threaded code carry the label 'threaded')" OFF)
option(VISIO_WERROR "Treat warnings in our code as errors" OFF)
option(VISIO_PRECOMPILED_HEADERS "Compile the headers most sources share once per tree (CI's trees)" OFF)

# A program loads only the shared libraries it calls: a test program linked with the whole platform layer would
# otherwise load and relocate some eighty of them at each start, and each test suite starts its program once.
add_link_options(LINKER:--as-needed)

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
  set(CMAKE_CXX_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
endif()

# The fuzz build: libFuzzer targets in fuzz/, with every library instrumented for coverage and checked by
# AddressSanitizer and UndefinedBehaviorSanitizer. Clang only. Beside the tests (scripts/test.sh), the libraries
# count edges only: the tests run the same code, and tracing every comparison would double their time. A tree of
# fuzz targets alone (VISIO_BUILD_TESTS off) traces comparisons too, for long campaigns.
if(VISIO_BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VISIO_BUILD_FUZZ needs clang: configure a separate build folder with CC=clang CXX=clang++")
  endif()
  if(VISIO_BUILD_TESTS)
    set(VISIO_FUZZ_COVERAGE -fsanitize-coverage=inline-8bit-counters,pc-table)
  else()
    set(VISIO_FUZZ_COVERAGE -fsanitize=fuzzer-no-link)
  endif()
  add_compile_options(${VISIO_FUZZ_COVERAGE} -fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

if(VISIO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

if(VISIO_TSAN)
  if(VISIO_SANITIZE OR VISIO_BUILD_FUZZ)
    message(FATAL_ERROR "VISIO_TSAN cannot be combined with VISIO_SANITIZE or VISIO_BUILD_FUZZ")
  endif()
  # -Wno-tsan: GCC warns that ThreadSanitizer does not model atomic_thread_fence, which Boost.Asio's headers use;
  # the warning is about the sanitizer's reach, not about our code.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer $<$<CXX_COMPILER_ID:GNU>:-Wno-tsan>)
  add_link_options(-fsanitize=thread)
endif()

include(ReleaseProgram)

# A source that asks whether a sanitizer is on has code that only the sanitized trees compile, and those build it in
# unity batches with the precompiled headers, which bring in headers it may not include itself: there it is compiled
# on its own, so that their build fails on a missing include as the trees without those (g++'s) would.
function(visio_compile_sanitizer_code_alone target)
  if(NOT (VISIO_SANITIZE OR VISIO_TSAN OR VISIO_BUILD_FUZZ))
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  foreach(source IN LISTS sources)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" OUTPUT_VARIABLE path)
    if(NOT path MATCHES "\\.cpp$" OR NOT EXISTS "${path}")
      continue()
    endif()
    file(STRINGS "${path}" asks LIMIT_COUNT 1
         REGEX "__SANITIZE_(ADDRESS|THREAD)__|__has_feature\\((address|thread)_sanitizer\\)|VISIO_SANITIZED_BUILD")
    if(asks)
      set_source_files_properties("${source}" PROPERTIES SKIP_PRECOMPILE_HEADERS ON SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# Warnings apply to our own targets only, never to third-party headers (those come in as SYSTEM). Every target of
# ours passes here, and takes the precompiled headers where the tree has them.
function(visio_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  # g++ 12, optimizing, takes its own inlined std::string inserts for overlapping copies (a false positive of
  # that compiler).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE $<$<CONFIG:Release>:-Wno-restrict>)
  endif()
  # A unity build includes each source into another, where g++ takes a class of a source's anonymous namespace for
  # one of a header's.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_UNITY_BUILD)
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
  if(VISIO_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  visio_reuse_precompiled_headers(${target})
  visio_compile_sanitizer_code_alone(${target})
endfunction()

include(PrecompiledHeaders)

# A single-threaded target that ThreadSanitizer would only slow: built without it, and so without the tree's
# precompiled headers, which carry the sanitizer they were made with.
function(visio_without_thread_sanitizer target)
  if(NOT VISIO_TSAN)
    return()
  endif()
  target_compile_options(${target} PRIVATE -fno-sanitize=thread)
  target_link_options(${target} PRIVATE -fno-sanitize=thread)
  set_target_properties(${target} PROPERTIES DISABLE_PRECOMPILE_HEADERS ON)
endfunction()

# A subsystem's library, made of every source in its folders (the calling folder by default); headers sit
# beside the sources and each folder is an include path. PUBLIC takes only what the library's headers include.
# Other libraries are linked by their alias visio::<name>, so a mistyped name fails at configure time.
function(visio_library target)
  cmake_parse_arguments(ARG "" "INCLUDE_PREFIX" "FOLDERS;PUBLIC;PRIVATE" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "visio_library(${target}): unexpected arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT ARG_FOLDERS)
    set(ARG_FOLDERS .)
  endif()
  set(sources)
  set(folders)
  foreach(folder IN LISTS ARG_FOLDERS)
    cmake_path(ABSOLUTE_PATH folder BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE)
    if(NOT IS_DIRECTORY "${folder}")
      message(FATAL_ERROR "visio_library(${target}): no folder ${folder}")
    endif()
    file(GLOB folder_sources CONFIGURE_DEPENDS "${folder}/*.cpp")
    list(APPEND sources ${folder_sources})
    list(APPEND folders "${folder}")
  endforeach()
  add_library(${target} STATIC ${sources})
  add_library(visio::${target} ALIAS ${target})
  if(ARG_INCLUDE_PREFIX)
    # Headers with generic names are included qualified ("prefix/name.h") through a link in the build tree, so
    # the library's own folder never joins its users' include path.
    list(LENGTH folders folder_count)
    if(NOT folder_count EQUAL 1)
      message(FATAL_ERROR "visio_library(${target}): INCLUDE_PREFIX takes one folder")
    endif()
    set(prefix_root "${CMAKE_BINARY_DIR}/include/${target}")
    file(MAKE_DIRECTORY "${prefix_root}")
    file(CREATE_LINK "${folders}" "${prefix_root}/${ARG_INCLUDE_PREFIX}" SYMBOLIC)
    target_include_directories(${target} PUBLIC "${prefix_root}")
  else()
    target_include_directories(${target} PUBLIC ${folders})
  endif()
  target_link_libraries(${target} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
  visio_warnings(${target})
endfunction()

# A library's sources that let a test hold or fail their work where it matters (a thread's start, a request just
# queued, a load's step) through the test kit. The library compiles them as the programs ship them, without that;
# <library>_test_seams compiles them again with VISIO_TEST_SEAMS, for the test programs that link it. Its objects
# come before any library on their link line, so the library's own objects for these sources, each a member of its
# archive of its own, are never taken.
function(visio_test_seams library)
  if(NOT VISIO_BUILD_TESTS)
    return()
  endif()
  set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  add_library(${library}_test_seams OBJECT ${ARGN})
  add_library(visio::${library}_test_seams ALIAS ${library}_test_seams)
  target_compile_definitions(${library}_test_seams PRIVATE VISIO_TEST_SEAMS)
  get_target_property(dependencies ${library} LINK_LIBRARIES)
  target_link_libraries(${library}_test_seams PUBLIC ${library} visio::testkit PRIVATE ${dependencies})
  visio_warnings(${library}_test_seams)
endfunction()

# A subsystem's tests: the folder must exist and hold its CMakeLists.txt (no silent skip).
function(visio_add_tests folder)
  if(VISIO_BUILD_TESTS)
    add_subdirectory(${folder})
  endif()
endfunction()

# What a test program's own sources compile with. In a tree that also builds the fuzz targets, the tests need no
# coverage counters of their own.
function(visio_test_options target)
  if(VISIO_BUILD_FUZZ)
    target_compile_options(${target} PRIVATE -fno-sanitize-coverage=inline-8bit-counters,pc-table)
  endif()
  visio_warnings(${target})
endfunction()

if(VISIO_BUILD_TESTS)
  # The programs that test threaded code, and what they link and run: the ThreadSanitizer pass builds only these.
  add_custom_target(threaded_tests)
  # The main of every test program, which exits with VISIO_TESTS_SKIPPED_CODE when each test that ran was skipped.
  set(VISIO_TESTS_SKIPPED_CODE 77)
  add_library(visio_test_main STATIC "${CMAKE_CURRENT_LIST_DIR}/../testing/main/TestMain.cpp")
  target_compile_definitions(visio_test_main PRIVATE VISIO_TESTS_SKIPPED_CODE=${VISIO_TESTS_SKIPPED_CODE})
  target_link_libraries(visio_test_main PUBLIC GTest::gtest)
  # The precompiled headers of every test program.
  visio_precompile_headers(visio_test_main ${VISIO_TEST_HEADERS})
  visio_test_options(visio_test_main)
endif()

# A CTest bound in seconds, scaled as the test kit scales its patience: times 4 in a sanitized tree and times
# VISIO_TEST_TIME_SCALE (1 to 1000, to a thousandth) where the environment that configures the tree sets it; the
# scripts configure and test in one environment.
function(visio_scaled_test_seconds out seconds)
  if(VISIO_SANITIZE OR VISIO_TSAN)
    math(EXPR seconds "${seconds} * 4")
  endif()
  if("$ENV{VISIO_TEST_TIME_SCALE}" MATCHES "^([0-9]+)(\\.([0-9]*))?$")
    string(SUBSTRING "${CMAKE_MATCH_3}000" 0 3 thousandths)
    math(EXPR scale "${CMAKE_MATCH_1} * 1000 + 1${thousandths} - 1000")
    if(scale GREATER_EQUAL 1000 AND scale LESS_EQUAL 1000000)
      math(EXPR seconds "${seconds} * ${scale} / 1000")
    endif()
  endif()
  set(${out} ${seconds} PARENT_SCOPE)
endfunction()

# One GoogleTest executable made of every test source in the calling tests/ folder. THREADED marks the programs
# that test threaded code: the ThreadSanitizer pass runs them. WAITING_SUITES names the suites that spend most of
# their time waiting on peers and periods, not computing: CI's runs count each as half a core (see run_tests).
function(visio_tests target)
  cmake_parse_arguments(ARG "THREADED" "" "DEPENDS;WAITING_SUITES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE ${ARG_DEPENDS} GTest::gtest GTest::gmock visio_test_main)
  if(VISIO_PRECOMPILED_HEADERS)
    target_precompile_headers(${target} REUSE_FROM visio_test_main)
  endif()
  visio_test_options(${target})
  set(labels unit)
  if(ARG_THREADED)
    set(labels threaded)
    add_dependencies(threaded_tests ${target})
  endif()
  # One CTest test per suite, listed once the program is built; a program not built (the ThreadSanitizer tree
  # builds only the threaded ones) stands as a test that fails, unless its label leaves it out.
  set(suites_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  string(JOIN "," waiting_suites ${ARG_WAITING_SUITES})
  visio_scaled_test_seconds(seconds_per_test 120)
  visio_scaled_test_seconds(maximum_seconds 600)
  add_custom_command(TARGET ${target} POST_BUILD
                     COMMAND "${CMAKE_COMMAND}" -D "PROGRAM=$<TARGET_FILE:${target}>" -D "OUTPUT=${suites_file}"
                             -D "WORKING_DIRECTORY=${CMAKE_CURRENT_BINARY_DIR}" -D "LABELS=${labels}"
                             -D "SECONDS_PER_TEST=${seconds_per_test}" -D "MAXIMUM_SECONDS=${maximum_seconds}"
                             -D "SKIPPED_CODE=${VISIO_TESTS_SKIPPED_CODE}" -D "WAITING_SUITES=${waiting_suites}"
                             -P "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/ListTestSuites.cmake"
                     BYPRODUCTS "${suites_file}"
                     VERBATIM)
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake")
  file(WRITE "${include_file}"
       "if(EXISTS [==[${suites_file}]==])\n  include([==[${suites_file}]==])\n"
       "else()\n  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
