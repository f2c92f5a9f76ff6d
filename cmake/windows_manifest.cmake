# vesk_windows_manifest(TARGET): embeds cmake/windows/vesk.manifest in the
# Windows executable TARGET (longPathAware, Windows 10 and later). cl and
# clang-cl take the manifest as a source, which CMake merges into the one the
# linker writes; the GNU-style toolchains compile it into a resource. No
# effect elsewhere.
function(vesk_windows_manifest target)
  if(NOT WIN32)
    return()
  endif()
  if(CMAKE_CXX_COMPILER_FRONTEND_VARIANT STREQUAL "MSVC")
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/windows/vesk.manifest)
  else()
    enable_language(RC)
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/windows/vesk_manifest.rc)
  endif()
endfunction()
