# Where the libraries come from: on Linux, Debian's packages (scripts/ensure-deps
# installs them); on Windows, the vcpkg manifest (vcpkg.json), which vcpkg's
# toolchain file installs at configure time and makes find_package find (the
# windows-msvc presets). Both give the same imported targets; only the mingw-w64
# cross build, for which Debian ships no Windows libraries, takes them apart.
find_package(Threads REQUIRED)
if(CMAKE_CROSSCOMPILING AND WIN32)
  # Cross build for Windows (the `windows` preset): Debian ships no Windows
  # builds of these libraries, so they are taken from their sources or headers.

  # GoogleTest from the sources in /usr/src/googletest; this provides the same
  # GTest::gtest and GTest::gtest_main targets as find_package(GTest).
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

  # nlohmann-json and fmt are header-only here. Adding /usr/include to the
  # include path would pull glibc's headers in ahead of mingw's, so the
  # compiler gets a directory that holds only links to these two libraries.
  set(vesk_cross_include ${CMAKE_BINARY_DIR}/cross-include)
  file(MAKE_DIRECTORY ${vesk_cross_include})
  foreach(library nlohmann fmt)
    if(NOT EXISTS /usr/include/${library})
      message(FATAL_ERROR "/usr/include/${library} is missing: run scripts/ensure-deps --windows")
    endif()
    file(CREATE_LINK /usr/include/${library} ${vesk_cross_include}/${library} SYMBOLIC)
  endforeach()

  add_library(nlohmann_json INTERFACE)
  target_include_directories(nlohmann_json SYSTEM INTERFACE ${vesk_cross_include})
  add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)

  # FMT_HEADER_ONLY compiles fmt into each user, so no library is linked;
  # fmt::fmt keeps its name so the rest of the build does not change.
  add_library(vesk_fmt_header_only INTERFACE)
  target_include_directories(vesk_fmt_header_only SYSTEM INTERFACE ${vesk_cross_include})
  target_compile_definitions(vesk_fmt_header_only INTERFACE FMT_HEADER_ONLY)
  add_library(fmt::fmt ALIAS vesk_fmt_header_only)

  if(VESK_BUILD_BENCHMARKS)
    message(FATAL_ERROR "benchmarks are not built for Windows: configure with -DVESK_BUILD_BENCHMARKS=OFF")
  endif()
else()
  # Debian's packages, or vcpkg's (the windows-msvc presets).
  find_package(GTest REQUIRED)
  find_package(nlohmann_json 3.10 REQUIRED)
  find_package(fmt REQUIRED)
  if(VESK_BUILD_BENCHMARKS)
    find_package(benchmark REQUIRED)
  endif()
endif()
