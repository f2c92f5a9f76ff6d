# vesk_warnings: an interface target every project target links, so the
# warning policy is set in one place.
add_library(vesk_warnings INTERFACE)
target_compile_options(vesk_warnings INTERFACE -Wall -Wextra -Wpedantic)
if(VESK_WARNINGS_AS_ERRORS)
  target_compile_options(vesk_warnings INTERFACE -Werror)
endif()
