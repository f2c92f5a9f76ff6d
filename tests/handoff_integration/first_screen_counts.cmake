# The counts the README's first screen gives for the case table, checked
# against the built suite: how many cases it lists (the table's rows) and how
# many of them CTest counts as run (those not ignored). Run by CTest as
#   cmake -DSUITE=... -DREADME=... -DIGNORED=N -P first_screen_counts.cmake
# where IGNORED is the number of ignored rows, read from the table by the
# build (the rows CTest marks disabled).
execute_process(COMMAND "${SUITE}" --gtest_list_tests OUTPUT_VARIABLE listing RESULT_VARIABLE listed)
if(NOT listed EQUAL 0)
  message(FATAL_ERROR "${SUITE} --gtest_list_tests failed (${listed})")
endif()
# Each case is listed on a line of its own, indented under its suite's name.
string(REGEX MATCHALL "\n  [A-Za-z0-9_]+" cases "\n${listing}")
list(LENGTH cases total)
math(EXPR counted "${total} - ${IGNORED}")

set(words zero one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen
    sixteen seventeen eighteen nineteen twenty twenty-one twenty-two twenty-three twenty-four twenty-five
    twenty-six twenty-seven twenty-eight twenty-nine thirty)
list(LENGTH words known)
if(total GREATER_EQUAL known)
  message(FATAL_ERROR "the table has ${total} cases: give this check the word for that number")
endif()
list(GET words ${total} total_word)
list(GET words ${IGNORED} ignored_word)

file(READ "${README}" readme)
# The README wraps its lines: read it as one line of words.
string(REGEX REPLACE "[ \n]+" " " readme "${readme}")
set(problems "")
# Each pattern, the count its number must be, and what the number is.
foreach(check IN ITEMS
    "a constant table of ([a-z-]+) cases##${total_word}##the table's cases, in words"
    "CTest counts `([0-9]+)/[0-9]+`##${total}##the cases CTest counts as it goes"
    "CTest counts `[0-9]+/([0-9]+)`##${total}##the cases CTest counts as it goes"
    "0 tests failed out of ([0-9]+)`##${counted}##the cases CTest counts as run (all but the ignored)"
    "of the table's ([a-z-]+) cases##${total_word}##the table's cases, in words"
    "of the table's [a-z-]+ cases ([a-z]+) (is|are) ignored##${ignored_word}##the ignored cases, in words")
  string(REPLACE "##" ";" check "${check}")
  list(GET check 0 pattern)
  list(GET check 1 expected)
  list(GET check 2 what)
  string(REGEX MATCHALL "${pattern}" found "${readme}")
  if(NOT found)
    string(APPEND problems "\n  no text matches \"${pattern}\" (${what}, which is ${expected})")
  endif()
  foreach(text IN LISTS found)
    string(REGEX REPLACE ".*${pattern}.*" "\\1" given "${text}")
    if(NOT given STREQUAL expected)
      string(APPEND problems "\n  \"${text}\" says ${given} for ${what}; the suite has ${expected}")
    endif()
  endforeach()
endforeach()
if(problems)
  message(FATAL_ERROR "${README}: the first screen's counts do not match the case table "
                      "(${total} cases, ${IGNORED} ignored):${problems}")
endif()
message(STATUS "README's counts match the table: ${total} cases, ${IGNORED} ignored, ${counted} counted as run")
