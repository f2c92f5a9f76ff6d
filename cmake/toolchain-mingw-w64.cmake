# Cross-build for Windows x86-64 with Debian's mingw-w64, running the results
# under wine. Used by the `windows` preset.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

# The posix-threads variant: its libstdc++ has std::thread and std::mutex,
# which the win32-threads variant of GCC 12 lacks.
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# Only the cross sysroot is searched for libraries and headers; programs (the
# compiler's helpers) still come from the host.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Fully static executables: with only -static-libstdc++ -static-libgcc they
# still need libwinpthread-1.dll, which wine cannot find next to a copied
# vesk.exe in a scratch directory.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Debian 12 has no wine64 on the PATH; this is the 64-bit loader itself.
# CTest and gtest_discover_tests run every test program through it.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
