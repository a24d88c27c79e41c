# Fails when a program carries a test seam, in any of its symbols: those of its symbol table and of its dynamic one,
# defined or not, and the names its debug information keeps (of every function, those inlined too). A seam is
#  - an undefined weak symbol of ours: whatever library is loaded with the program may define it and so run inside it;
#  - a name that only a seam takes: one named for tests ("...ForTesting..."), a hook through which a test enters the
#    work ("...Hook..."), and the hooks tests set or call on the program's own objects: a whiteboard request just
#    queued ("...RequestQueued...", "requestQueued"), a received file's load step ("...BetweenSteps...",
#    "betweenSteps"), a session-link reply taken outside a call ("TakeReply").
# Names of the standard library, Boost and the compiler's runtimes are not ours.
# In: PROGRAMS (the programs' paths, split by '|'), NM, READELF.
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
  if(sections MATCHES " \\.debug_str ")
    output_lines(debug_names "${READELF}" --string-dump=.debug_str "${program}")
    foreach(line IN LISTS debug_names)
      # "[offset]  name", its brackets made blanks.
      if(NOT line MATCHES "^ +[0-9a-f]+  (.*)$")
        continue()
      endif()
      string(STRIP "${CMAKE_MATCH_1}" name)
      if(name MATCHES "${seam_names}")
        list(APPEND seams "in the debug information: ${name}")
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
