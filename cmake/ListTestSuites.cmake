# Run after a test program is built (cmake -P): lists its tests and writes one CTest test per suite, so that each
# suite's tests share one start of the program instead of paying a sanitized program's start each.
# In: PROGRAM, OUTPUT, WORKING_DIRECTORY, LABELS, SECONDS_PER_TEST.
execute_process(COMMAND "${PROGRAM}" --gtest_list_tests
                WORKING_DIRECTORY "${WORKING_DIRECTORY}"
                OUTPUT_VARIABLE listing
                RESULT_VARIABLE result
                TIMEOUT 60)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${result}):\n${listing}")
endif()

# A suite's line ends with a dot (a comment may follow); its tests are the indented lines under it.
string(REPLACE "\n" ";" lines "${listing}")
set(suites)
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ ]+)\\.( |$)")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set(tests_of_${suite} 0)
  elseif(line MATCHES "^  [^ ]" AND DEFINED suite)
    math(EXPR tests_of_${suite} "${tests_of_${suite}} + 1")
  endif()
endforeach()

set(script "")
foreach(suite IN LISTS suites)
  math(EXPR timeout "${tests_of_${suite}} * ${SECONDS_PER_TEST}")
  string(APPEND script
         "add_test([==[${suite}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${suite}.*]==])\n"
         "set_tests_properties([==[${suite}]==] PROPERTIES LABELS ${LABELS} TIMEOUT ${timeout}"
         " WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==])\n")
endforeach()
file(WRITE "${OUTPUT}" "${script}")
