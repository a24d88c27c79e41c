# Fails when a program carries a test seam it can run, in any of its symbols (those of its symbol table and of its
# dynamic one, defined or not) or among the functions its debug information gives code (out of line or inlined,
# which leave no symbol): not among the declarations it describes, as full debug information describes every member
# of a class the program uses, those only a test calls too. A seam is
#  - an undefined weak symbol of ours: whatever library is loaded with the program may define it and so run inside it;
#  - a name that only a seam takes: one named for tests ("...ForTesting..."), a hook through which a test enters the
#    work ("...Hook..."), and the hooks tests set or call on the program's own objects: a whiteboard request just
#    queued ("...RequestQueued...", "requestQueued"), a received file's load step ("...BetweenSteps...",
#    "betweenSteps"), a session-link reply taken outside a call ("TakeReply").
# Names of the standard library, Boost and the compiler's runtimes are not ours.
# In: PROGRAMS (the programs' paths, split by '|'), NM, READELF, AWK.
set(seam_names "ForTesting|Hook|RequestQueued|requestQueued|BetweenSteps|betweenSteps|TakeReply")

# The lines a command prints, as a list: in a CMake list a bracket joins the lines after it and a ';' splits one, and
# neither matters to the names looked for.
function(output_lines out)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE text ERROR_VARIABLE errors RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${result}):\n${errors}")
  endif()
  foreach(character "[" "]" ";" "\\")
    string(REPLACE "${character}" " " text "${text}")
  endforeach()
  string(REPLACE "\n" ";" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(report "")
string(REPLACE "|" ";" programs "${PROGRAMS}")
foreach(program IN LISTS programs)
  output_lines(symbols "${NM}" --demangle "${program}")
  # A program stripped of its symbols would show no seam however many it carries.
  if(NOT "${symbols}" MATCHES "(^|;)[0-9a-fA-F]+ T main(;|$)")
    message(FATAL_ERROR "${program} names no main: stripped, or not a program")
  endif()
  output_lines(dynamic_symbols "${NM}" --demangle --dynamic "${program}")
  set(seams "")
  foreach(line IN LISTS symbols dynamic_symbols)
    # "address type name", the address blank for an undefined symbol.
    if(NOT line MATCHES "^([0-9a-fA-F]+| +) ([A-Za-z]) (.*)$")
      continue()
    endif()
    set(address "${CMAKE_MATCH_1}")
    set(type "${CMAKE_MATCH_2}")
    set(name "${CMAKE_MATCH_3}")
    if(name MATCHES "^(_|(std|boost|__[a-z_]+)::)")
      continue()
    endif()
    if(type MATCHES "^[wv]$" AND address MATCHES "^ +$")
      list(APPEND seams "undefined weak: ${name}")
    elseif(name MATCHES "${seam_names}")
      list(APPEND seams "${name}")
    endif()
  endforeach()
  execute_process(COMMAND "${READELF}" --section-headers "${program}" OUTPUT_VARIABLE sections)
  if(sections MATCHES " \\.debug_info ")
    execute_process(COMMAND "${READELF}" --debug-dump=info "${program}"
                    COMMAND "${AWK}" -v "PATTERN=${seam_names}" -f "${CMAKE_CURRENT_LIST_DIR}/FunctionsWithCode.awk"
                    OUTPUT_VARIABLE coded ERROR_VARIABLE errors RESULTS_VARIABLE results)
    if(NOT results MATCHES "^0;0$")
      message(FATAL_ERROR "reading the debug information of ${program} failed (${results}):\n${errors}")
    endif()
    string(REPLACE "\n" ";" coded "${coded}")
    foreach(name IN LISTS coded)
      if(NOT name STREQUAL "")
        list(APPEND seams "code in the debug information: ${name}")
      endif()
    endforeach()
  endif()
  if(seams)
    list(REMOVE_DUPLICATES seams)
    list(JOIN seams "\n  " seams)
    string(APPEND report "\n${program} carries test seams:\n  ${seams}")
  endif()
endforeach()
if(NOT report STREQUAL "")
  message(FATAL_ERROR "${report}")
endif()
