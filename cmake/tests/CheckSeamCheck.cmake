# Builds the probe in seams/ as each build type a user may pick builds it (CMake's flags for each) and runs the seam
# check (CheckNoTestSeams.cmake) on it: a program that runs a seam fails, whether its code is a symbol of its own
# (the test kit's hook) or inlined where only debug information names it (a class's step that only a harness
# should call); a program whose debug information merely describes that step passes. Without debug information a
# step inlined everywhere leaves no name at all: those builds are checked on the hook alone.
# In: ROOT (the checkout), TREE (a folder for the probe's programs, made afresh), CXX_COMPILER, NM, READELF, AWK.
set(build_types "Debug|-g" "Release|-O3 -DNDEBUG" "RelWithDebInfo|-O2 -g -DNDEBUG" "MinSizeRel|-Os -DNDEBUG")
set(probe "${ROOT}/cmake/tests/seams")
file(REMOVE_RECURSE "${TREE}")
file(MAKE_DIRECTORY "${TREE}")

set(failures "")
foreach(build_type IN LISTS build_types)
  string(REPLACE "|" ";" build_type "${build_type}")
  list(GET build_type 0 name)
  list(GET build_type 1 flags)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  # What the program runs, and the seam the check must name.
  set(cases "0|none" "2|holdForTesting")
  if(flags MATCHES "(^|;)-g")
    list(APPEND cases "1|TakeReply")
  endif()
  foreach(each IN LISTS cases)
    string(REPLACE "|" ";" each "${each}")
    list(GET each 0 seam)
    list(GET each 1 expected)
    set(program "${TREE}/${name}-${seam}")
    set(sources "${probe}/program.cpp")
    if(seam EQUAL 2)
      list(APPEND sources "${probe}/hold.cpp")
    endif()
    execute_process(COMMAND "${CXX_COMPILER}" ${flags} -DSEAM=${seam} ${sources} -o "${program}"
                    OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "the probe did not build (${name}, SEAM=${seam}):\n${output}")
    endif()
    execute_process(COMMAND "${CMAKE_COMMAND}" -D "PROGRAMS=${program}" -D "NM=${NM}" -D "READELF=${READELF}"
                            -D "AWK=${AWK}" -P "${ROOT}/cmake/tests/CheckNoTestSeams.cmake"
                    OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE result)
    if(expected STREQUAL "none" AND NOT result EQUAL 0)
      string(APPEND failures "\n- ${name}: the check fails a program that runs no seam:\n${output}")
    elseif(NOT expected STREQUAL "none" AND (result EQUAL 0 OR NOT output MATCHES "${expected}"))
      string(APPEND failures "\n- ${name}: the check does not name ${expected}, which the program runs:\n${output}")
    endif()
  endforeach()
endforeach()
if(NOT failures STREQUAL "")
  message(FATAL_ERROR "the seam check is wrong:${failures}")
endif()
