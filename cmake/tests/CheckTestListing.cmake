# Builds the probe project in listing/ (cmake -P) and checks what CTest makes of its programs, run as CI runs them
# (run_tests of scripts/build-env.sh): each suite registered and run even after parameters printed with brackets,
# ';' and '\', the failing one failing, a suite of skipped tests and each disabled test reported as not run, the
# skipped tests named before CTest's closing lines, time-outs capped, the slots of the cores each suite takes, and a
# suite name taken by two programs refused.
# In: ROOT (the checkout), TREE (the probe's build folder, made afresh), CXX_COMPILER.
set(failures "")
function(expect text pattern what)
  if(NOT text MATCHES "${pattern}")
    set(failures "${failures}\n- ${what}" PARENT_SCOPE)
  endif()
endfunction()

function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${ROOT}" OUTPUT_VARIABLE output ERROR_VARIABLE output
                  RESULT_VARIABLE result)
  set(output "${output}" PARENT_SCOPE)
  set(result "${result}" PARENT_SCOPE)
endfunction()

function(build_probe)
  run("${CMAKE_COMMAND}" -S "${ROOT}/cmake/tests/listing" -B "${TREE}" -G Ninja
      "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}" ${ARGN})
  if(result EQUAL 0)
    run("${CMAKE_COMMAND}" --build "${TREE}")
  endif()
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "the probe project did not build:\n${output}")
  endif()
endfunction()

file(REMOVE_RECURSE "${TREE}")
build_probe(-DWITH_TWIN=OFF)

# Each test's properties as variables <test>.<property>.
run(ctest --test-dir "${TREE}" --show-only=json-v1)
string(JSON test_count LENGTH "${output}" tests)
math(EXPR last_test "${test_count} - 1")
foreach(test RANGE ${last_test})
  string(JSON name GET "${output}" tests ${test} name)
  string(JSON property_count LENGTH "${output}" tests ${test} properties)
  math(EXPR last_property "${property_count} - 1")
  foreach(property RANGE ${last_property})
    string(JSON property_name GET "${output}" tests ${test} properties ${property} name)
    string(JSON "${name}.${property_name}" GET "${output}" tests ${test} properties ${property} value)
  endforeach()
endforeach()
expect("${Printed/EndsInBackslash.TIMEOUT}" "^600(\\.0*)?$" "a suite of 6 tests has its time-out capped at 600 s")
expect("${Listed/AfterTheBracket.TIMEOUT}" "^120(\\.0*)?$" "a suite of 1 test has 120 s")
set(slots "\"\\.type\"[ \n]*:[ \n]*\"cores\",[ \n]*\"slots\"[ \n]*:[ \n]*")
expect("${AllSkipped.RESOURCE_GROUPS}" "${slots}2[ \n]*}" "a suite takes two slots of the cores")
expect("${SomeSkipped.RESOURCE_GROUPS}" "${slots}1[ \n]*}" "a suite named as waiting takes one slot of the cores")

run(bash -c "source scripts/build-env.sh && run_tests \"$1\"" run_tests "${TREE}")
set(line "[^\n]*")
expect("${result}" "^[1-9]" "the run fails")
foreach(suite IN ITEMS EndsInBackslash OpensABracket)
  expect("${output}" "Printed/${suite} ${line}Passed" "the suite Printed/${suite} passes")
endforeach()
foreach(after IN ITEMS Backslash Bracket)
  expect("${output}" "Listed/AfterThe${after} ${line}Failed" "the suite after the ${after} is listed and fails")
  expect("${output}" "AfterThe${after} failed as written" "the output of the suite after the ${after} is shown")
endforeach()
expect("${output}" "AllSkipped ${line}Skipped" "a suite whose tests all skipped is skipped")
expect("${output}" "SomeSkipped ${line}Passed" "a suite with a skipped test and a passing one passes")
expect("${output}" "OneDisabled ${line}Passed" "a suite with a disabled test and a passing one passes")
expect("${output}" "DISABLED_WholeSuite.IsNotRun ${line}Not Run .Disabled." "a disabled suite's test is not run")
expect("${output}" "OneDisabled.DISABLED_IsNotRun ${line}Not Run .Disabled." "a disabled test is not run")
expect("${output}" "\n  AllSkipped.Skips\n  SomeSkipped.Skips\n\n[0-9]+% tests passed, 2 tests failed out of"
       "the skipped tests are named before CTest's closing lines")
if(NOT failures STREQUAL "")
  message(FATAL_ERROR "the listing's CTest tests are not as written:${failures}\nCTest's output:\n${output}")
endif()

build_probe(-DWITH_TWIN=ON)
run(ctest --test-dir "${TREE}" -N)
expect("${result}" "^[1-9]" "CTest refuses a suite name that two programs use")
string(REGEX REPLACE "[ \n]+" " " message "${output}")  # CMake wraps the error's lines
expect("${message}" "CTest test OneDisabled of listing_twin_tests is also one of listing_probe_tests"
       "CTest names the suite and both programs")
if(NOT failures STREQUAL "")
  message(FATAL_ERROR "a suite name shared by two programs passes:${failures}\nCTest's output:\n${output}")
endif()
