# Cross-build for Windows x86-64 with Clang 19 against Debian's mingw-w64
# headers and libraries (the posix-threads variant of its libstdc++): the
# second compiler of the Windows half. Used by the `windows-clang` preset,
# which CI builds but does not run; the `windows` preset runs under wine.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(vesk_mingw_target x86_64-w64-mingw32)
set(CMAKE_C_COMPILER clang-19)
set(CMAKE_C_COMPILER_TARGET ${vesk_mingw_target})
set(CMAKE_CXX_COMPILER clang++-19)
set(CMAKE_CXX_COMPILER_TARGET ${vesk_mingw_target})
set(CMAKE_RC_COMPILER ${vesk_mingw_target}-windres)

# Clang's MinGW driver finds the headers, libstdc++ and the C runtime by
# itself from the installed x86_64-w64-mingw32-gcc (12-posix); only the cross
# sysroot is searched for anything else.
set(CMAKE_FIND_ROOT_PATH /usr/${vesk_mingw_target})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# mingw-w64's GCC and the libstdc++ it built keep thread-local variables
# (std::call_once's among them) in emulated TLS; Clang's code must look for
# them there too.
set(CMAKE_C_FLAGS_INIT "-femulated-tls")
set(CMAKE_CXX_FLAGS_INIT "-femulated-tls")

# LLVM's linker (lld-19): binutils' ld links Clang's objects too, but warns
# on every link about the type-name sections Clang and GCC lay out
# differently. Static like the GCC build; winpthread is named because Clang's
# driver, unlike mingw's GCC, does not add it for the posix-threads libstdc++.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -fuse-ld=lld")
set(CMAKE_CXX_STANDARD_LIBRARIES "-lpthread" CACHE STRING "Libraries every C++ program links")

set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
