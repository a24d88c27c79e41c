# Fails when the program carries a test seam: a symbol it defines, of ours, named for tests ("...ForTesting...") or
# a hook through which a test enters its work ("...Hook..."). Symbols of the standard library and Boost, which
# name neither, are not ours.
# In: PROGRAM, NM.
execute_process(COMMAND "${NM}" --demangle --defined-only "${PROGRAM}" OUTPUT_VARIABLE symbols ERROR_VARIABLE errors
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} could not read ${PROGRAM} (${result}):\n${errors}")
endif()

# In a CMake list a bracket joins the lines after it and a ';' splits one: neither matters to the names looked for.
foreach(character "[" "]" ";" "\\")
  string(REPLACE "${character}" " " symbols "${symbols}")
endforeach()
string(REPLACE "\n" ";" lines "${symbols}")
set(seams "")
foreach(line IN LISTS lines)
  # "address type name"
  if(NOT line MATCHES "^[0-9a-fA-F]* [A-Za-z] (.*)$")
    continue()
  endif()
  set(name "${CMAKE_MATCH_1}")
  if(name MATCHES "ForTesting|Hook" AND NOT name MATCHES "^(std|boost|__gnu_cxx)::")
    string(APPEND seams "\n  ${name}")
  endif()
endforeach()
list(LENGTH lines count)
if(count LESS 100)
  message(FATAL_ERROR "${PROGRAM} has only ${count} symbols: not the program, or stripped")
endif()
if(NOT seams STREQUAL "")
  message(FATAL_ERROR "${PROGRAM} carries test seams:${seams}")
endif()
