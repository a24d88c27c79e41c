# Run after a test program is built (cmake -P): lists its tests and writes one CTest test per suite, so that each
# suite's tests share one start of the program instead of paying a sanitized program's start each. A disabled test
# gets a CTest test of its own that CTest reports as not run, by name.
# Each suite takes two of the "cores" resource's slots, one where WAITING_SUITES (comma-separated) names it: a run
# that gives that resource two slots a core keeps about as many suites computing as it has cores, and runs a suite
# that mostly waits beside them.
# In: PROGRAM, OUTPUT, WORKING_DIRECTORY, LABELS, SECONDS_PER_TEST, MAXIMUM_SECONDS, SKIPPED_CODE, WAITING_SUITES.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND "${PROGRAM}" --gtest_list_tests
                WORKING_DIRECTORY "${WORKING_DIRECTORY}"
                OUTPUT_VARIABLE listing
                RESULT_VARIABLE result
                TIMEOUT 60)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${result}):\n${listing}")
endif()

# Names never hold these characters, but a printed parameter or type (the comment after a name) may: in a CMake list
# an unbalanced bracket joins the lines after it, a ';' splits a line and a '\' at a line's end joins the next.
foreach(character "[" "]" ";" "\\")
  string(REPLACE "${character}" " " listing "${listing}")
endforeach()

# A suite's line ends with a dot (a comment may follow); its tests are the indented lines under it. GoogleTest
# skips a test whose suite or test name, or a part of it after a '/', starts with DISABLED_.
string(REPLACE "\n" ";" lines "${listing}")
set(suites)
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ ]+)\\.( |$)")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set(tests_of_${suite} 0)
    set(disabled_of_${suite})
  elseif(line MATCHES "^  ([^ ]+)" AND DEFINED suite)
    set(test "${CMAKE_MATCH_1}")
    if("${suite}.${test}" MATCHES "(^|[/.])DISABLED_")
      list(APPEND disabled_of_${suite} "${test}")
    else()
      math(EXPR tests_of_${suite} "${tests_of_${suite}} + 1")
    endif()
  endif()
endforeach()

# Each CTest test runs the program with a filter. CTest names must be unique across the programs: a name that another
# program took stops CTest with both programs named.
get_filename_component(program_name "${PROGRAM}" NAME)
set(script "")
function(append_test name filter properties)
  string(APPEND script
         "if(DEFINED [==[program_of_${name}]==])\n"
         "  message(FATAL_ERROR [==[CTest test ${name} of ${program_name} is also one of ]==]"
         " \"\${program_of_${name}}\")\n"
         "endif()\n"
         "set([==[program_of_${name}]==] ${program_name})\n"
         "add_test([==[${name}]==] [==[${PROGRAM}]==] ${filter})\n"
         "set_tests_properties([==[${name}]==] PROPERTIES LABELS ${LABELS} ${properties})\n")
  set(script "${script}" PARENT_SCOPE)
endfunction()

string(REPLACE "," ";" waiting "${WAITING_SUITES}")
foreach(suite IN LISTS waiting)
  if(NOT suite IN_LIST suites)
    message(FATAL_ERROR "${PROGRAM} has no suite ${suite} to count as waiting")
  endif()
endforeach()
foreach(suite IN LISTS suites)
  if(tests_of_${suite} GREATER 0)
    math(EXPR timeout "${tests_of_${suite}} * ${SECONDS_PER_TEST}")
    if(timeout GREATER MAXIMUM_SECONDS)
      set(timeout ${MAXIMUM_SECONDS})
    endif()
    set(slots 2)
    if(suite IN_LIST waiting)
      set(slots 1)
    endif()
    set(properties "TIMEOUT ${timeout} SKIP_RETURN_CODE ${SKIPPED_CODE} RESOURCE_GROUPS cores:${slots}")
    append_test("${suite}" "[==[--gtest_filter=${suite}.*]==]"
                "${properties} WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==]")
  endif()
  foreach(test IN LISTS disabled_of_${suite})
    append_test("${suite}.${test}" "[==[--gtest_filter=${suite}.${test}]==] --gtest_also_run_disabled_tests"
                "DISABLED TRUE")
  endforeach()
endforeach()
file(WRITE "${OUTPUT}" "${script}")
