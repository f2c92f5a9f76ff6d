# What keeps a clean build short: precompiled headers for the heavy headers
# almost every file includes, and unity batches for the libraries.
#
# vesk_precompile(TARGET KIND) gives TARGET the shared precompiled header of
# KIND, reused rather than built again:
#   FMT    the standard library and fmt: the libraries, the tool, the suite
#   TEST   the same and GoogleTest: the unit test programs, the suite checks
#          and their shared main()
# Targets that use neither fmt nor GoogleTest (the platform, JSON and handoff
# libraries, the child programs) have too little to parse to pay for one.
# A target must use the header set its KIND names, with the same flags (the
# warning flags included: -Wpedantic changes what the compiler predefines).
# CMake compiles with -Winvalid-pch, so with -Werror a header that does not
# fit fails the build instead of quietly being parsed again.
#
# vesk_unity(TARGET [BATCH n]) compiles TARGET's files in batches of n (16
# unless given). The suite's scenario files go in batches of 4: editing one
# rebuilds its batch, a few seconds, while a clean build parses the support
# headers and instantiates their templates a quarter as often.
#
# Both are switched off in the asan preset (VESK_FAST_BUILD=OFF): there every
# file is compiled on its own, so a file that leans on a header another file
# of its batch includes, or on a precompiled one, fails the build in CI.

option(VESK_FAST_BUILD "Precompiled headers and unity batches" ON)

set(vesk_pch_std
  <algorithm> <array> <chrono> <cstdint> <cstdio> <filesystem> <functional> <map> <memory> <optional>
  <set> <string> <string_view> <system_error> <thread> <tuple> <utility> <variant> <vector>)

if(VESK_FAST_BUILD)
  add_library(vesk_pch_fmt OBJECT ${CMAKE_CURRENT_LIST_DIR}/pch/anchor.cpp)
  target_link_libraries(vesk_pch_fmt PRIVATE fmt::fmt vesk_warnings)
  target_precompile_headers(vesk_pch_fmt PRIVATE ${vesk_pch_std} <fmt/format.h>)

  add_library(vesk_pch_test OBJECT ${CMAKE_CURRENT_LIST_DIR}/pch/anchor.cpp)
  target_link_libraries(vesk_pch_test PRIVATE fmt::fmt GTest::gtest vesk_warnings)
  target_precompile_headers(vesk_pch_test PRIVATE ${vesk_pch_std} <fmt/format.h> <gtest/gtest.h>)
endif()

function(vesk_precompile target kind)
  if(NOT VESK_FAST_BUILD)
    return()
  endif()
  string(TOLOWER "${kind}" kind)
  target_precompile_headers(${target} REUSE_FROM vesk_pch_${kind})
endfunction()

function(vesk_unity target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "BATCH" "")
  if(NOT VESK_FAST_BUILD)
    return()
  endif()
  if(NOT arg_BATCH)
    set(arg_BATCH 16)
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH UNITY_BUILD_BATCH_SIZE ${arg_BATCH})
endfunction()
