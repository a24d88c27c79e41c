# Fails when the program carries a test seam: a symbol it defines, of ours, named for tests ("...ForTesting...") or
# a hook through which a test enters its work ("...Hook..."). Symbols of the standard library, Boost and the
# compiler's runtimes are not ours.
# In: PROGRAM, NM.
execute_process(COMMAND "${NM}" --demangle --defined-only "${PROGRAM}" OUTPUT_VARIABLE symbols ERROR_VARIABLE errors
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} could not read ${PROGRAM} (${result}):\n${errors}")
endif()

# A program stripped of its symbols would show no seam however many it carries.
if(NOT symbols MATCHES "\n[0-9a-fA-F]+ T main\n")
  message(FATAL_ERROR "${PROGRAM} names no main: stripped, or not a program")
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
  if(name MATCHES "ForTesting|Hook" AND NOT name MATCHES "^(std|boost|__[a-z_]+)::")
    string(APPEND seams "\n  ${name}")
  endif()
endforeach()
if(NOT seams STREQUAL "")
  message(FATAL_ERROR "${PROGRAM} carries test seams:${seams}")
endif()
