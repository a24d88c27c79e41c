# Precompiled headers, for the clang trees CI builds (VISIO_PRECOMPILED_HEADERS): the standard and third-party
# headers that most sources include are compiled once per tree, once for the libraries, programs and fuzz targets and
# once more with GoogleTest for the test programs, and every target of ours reuses one of them. A unity batch or a
# fuzz target otherwise parses them anew, a third to a half of its compile time. g++ loads a precompiled header of
# this size nearly as slowly as it parses the headers, so its trees go without; they also check that each source
# includes what it uses. OpenSSL's headers stay out: a source may set how they declare deprecated calls before it
# includes them.

set(VISIO_LIBRARY_HEADERS
    <algorithm> <array> <atomic> <cerrno> <chrono> <cmath> <concepts> <condition_variable> <cstddef> <cstdint>
    <cstdio> <cstdlib> <cstring> <deque> <exception> <filesystem> <fstream> <functional> <future> <iterator>
    <limits> <map> <memory> <mutex> <optional> <set> <span> <sstream> <stdexcept> <string> <string_view> <thread>
    <type_traits> <utility> <vector>
    <boost/asio/io_context.hpp> <boost/asio/ip/address_v4.hpp> <boost/asio/ip/address_v6.hpp>
    <boost/asio/ip/udp.hpp> <boost/asio/post.hpp> <boost/date_time/gregorian/gregorian_types.hpp>
    <boost/date_time/posix_time/posix_time_types.hpp> <boost/endian/conversion.hpp> <boost/lexical_cast.hpp>
    <nlohmann/json.hpp>)
set(VISIO_TEST_HEADERS ${VISIO_LIBRARY_HEADERS} <gtest/gtest.h>)

# Makes the precompiled headers of a target that others reuse. Clang's carry no time stamp, so that the compiler
# cache can tell them apart by their bytes alone.
function(visio_precompile_headers target)
  if(NOT VISIO_PRECOMPILED_HEADERS)
    return()
  endif()
  target_precompile_headers(${target} PRIVATE ${ARGN})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(${target} PRIVATE -Xclang -fno-pch-timestamp)
  endif()
endfunction()

# A target of ours that has no precompiled headers of its own reuses the libraries'.
function(visio_reuse_precompiled_headers target)
  if(NOT VISIO_PRECOMPILED_HEADERS)
    return()
  endif()
  get_target_property(own ${target} PRECOMPILE_HEADERS)
  get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
  if(NOT own AND NOT reused)
    target_precompile_headers(${target} REUSE_FROM visio_library_headers)
  endif()
endfunction()

# The target that makes the libraries' precompiled headers: it compiles as they do, from an empty source.
if(VISIO_PRECOMPILED_HEADERS)
  file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/precompiled/library_headers.cpp" CONTENT "")
  add_library(visio_library_headers OBJECT "${CMAKE_BINARY_DIR}/precompiled/library_headers.cpp")
  visio_precompile_headers(visio_library_headers ${VISIO_LIBRARY_HEADERS})
  visio_warnings(visio_library_headers)
endif()
