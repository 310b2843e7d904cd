# Fails, naming the files, when a C++ source of ours differs from what
# clang-format makes of it (.clang-format). Run by the tests:
#   cmake -DCLANG_FORMAT=<clang-format> -DSOURCE_DIR=<project> -P check_format.cmake
# To format: clang-format-14 -i <files>.
file(GLOB_RECURSE sources LIST_DIRECTORIES false
  ${SOURCE_DIR}/src/*.cpp ${SOURCE_DIR}/src/*.hpp
  ${SOURCE_DIR}/tests/*.cpp ${SOURCE_DIR}/tests/*.hpp
  ${SOURCE_DIR}/bench/*.cpp ${SOURCE_DIR}/bench/*.hpp
  ${SOURCE_DIR}/tools/*.cpp ${SOURCE_DIR}/tools/*.hpp)
# The module map check's fixture keeps its planted lines where its test expects them.
list(FILTER sources EXCLUDE REGEX "/node_modules/|/tests/tools/")
# One run over every file; clang-format names each difference "<file>:<line>:<column>: error: ...".
execute_process(COMMAND ${CLANG_FORMAT} --dry-run -Werror ${sources}
  RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE report)
set(unformatted "")
if(NOT status EQUAL 0)
  string(REGEX MATCHALL "[^\n]+:[0-9]+:[0-9]+: error:" differences "${report}")
  foreach(difference IN LISTS differences)
    string(REGEX REPLACE ":[0-9]+:[0-9]+: error:$" "" source "${difference}")
    file(RELATIVE_PATH shown ${SOURCE_DIR} ${source})
    list(APPEND unformatted ${shown})
  endforeach()
  list(REMOVE_DUPLICATES unformatted)
  if(NOT unformatted)
    message(FATAL_ERROR "clang-format failed:\n${report}")
  endif()
endif()
if(unformatted)
  list(JOIN unformatted "\n  " listed)
  message(FATAL_ERROR "Not formatted as .clang-format says (clang-format-14 -i <file>):\n  ${listed}")
endif()
list(LENGTH sources count)
message(STATUS "${count} sources formatted")
