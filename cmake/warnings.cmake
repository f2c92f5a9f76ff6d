# vesk_warnings: an interface target every project target links, so the
# warning policy is set in one place. The flags follow the compiler's front
# end, not its name: clang-cl takes cl's flags (its -Wall would be
# -Weverything), and Clang's GNU driver takes GCC's.
add_library(vesk_warnings INTERFACE)
if(CMAKE_CXX_COMPILER_FRONTEND_VARIANT STREQUAL "MSVC")
  # cl and clang-cl. /W4 is the level MSVC projects build clean at (/Wall
  # would flood with the library's own); /permissive- holds cl to the
  # standard as GCC and Clang are held; /utf-8 reads the sources as UTF-8 and
  # keeps string literals so (the grammar's help texts, and fmt requires
  # it); /Zc:__cplusplus reports the standard the code is compiled as. What
  # the libraries' headers (<...>) raise is theirs, not ours (/external).
  # /bigobj: a unity batch of test files passes cl's default section count.
  target_compile_options(vesk_warnings INTERFACE
    /W4 /permissive- /utf-8 /Zc:__cplusplus /external:anglebrackets /external:W0 /bigobj)
  if(VESK_WARNINGS_AS_ERRORS)
    target_compile_options(vesk_warnings INTERFACE /WX)
  endif()
else()
  target_compile_options(vesk_warnings INTERFACE -Wall -Wextra -Wpedantic)
  if(VESK_WARNINGS_AS_ERRORS)
    target_compile_options(vesk_warnings INTERFACE -Werror)
  endif()
endif()
