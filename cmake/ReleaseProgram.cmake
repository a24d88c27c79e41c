# Programs that run for real (the benchmarks, the client) take mimalloc as the process allocator: decoding a frame
# makes and frees thousands of small values, which mimalloc serves far faster than the C library. Sanitizer and
# fuzz builds keep the plain allocator, whose every block the sanitizers see; so do tests.
function(visio_release_program target)
  if(VISIO_SANITIZE OR VISIO_TSAN OR VISIO_BUILD_FUZZ OR CMAKE_CXX_FLAGS MATCHES "-fsanitize")
    return()
  endif()
  find_package(mimalloc 2.0 REQUIRED)
  # The program calls no mimalloc function: it replaces malloc by being loaded, which --as-needed would prevent.
  target_link_libraries(${target} PRIVATE -Wl,--push-state,--no-as-needed mimalloc -Wl,--pop-state)
endfunction()
