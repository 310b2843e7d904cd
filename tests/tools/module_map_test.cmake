# Shows that the module map's checks (tools/module_map.cmake) fail where they
# should: over the tree module_map/, which breaks the map on purpose, each
# check must fail and name every break there and nothing else.
#   cmake -DMODULE_MAP=<tools/module_map.cmake> -DFIXTURE=<this folder>/module_map
#         -DWORK=<scratch folder> -DCHECK=includes|links -P module_map_test.cmake
cmake_minimum_required(VERSION 3.25)

if(CHECK STREQUAL "includes")
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${FIXTURE}/src -P ${MODULE_MAP}
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  # Where each break is, and the module it wrongly uses or the fault.
  set(expected
    [[src/app/startup.cpp:3: "database/sqlite/db_pool.hpp" names no module of the map]]
    [[src/core/angle.hpp:3: includes "tally/config.hpp": core may use no other module, not tally]]
    [[src/database/old.cpp: the folder database is no module of the map]]
    [[src/shell/gtk/window.cpp:5: includes "store/db_pool.hpp": shell may use only core, seam, app, not store]]
    [[src/store/db_pool.hpp:3: includes "seam/services.hpp": store may use only core, not seam]]
    [[src/tally/import.cpp:4: includes "analytics/sync.hpp": tally may use only core, store, seam, not analytics]])
  set(report_pattern "src/[^\n]*")
elseif(CHECK STREQUAL "links")
  file(REMOVE_RECURSE ${WORK})
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${FIXTURE} -B ${WORK} -DMODULE_MAP=${MODULE_MAP}
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(expected "morvane_store links morvane_tally: store may use only core, not tally")
  set(report_pattern "morvane_[a-z_]+ links [^\n]*")
else()
  message(FATAL_ERROR "CHECK is includes or links")
endif()

string(REGEX MATCHALL "${report_pattern}" reported "${output}")
set(faults)
if(status EQUAL 0)
  list(APPEND faults "the check passed")
endif()
foreach(line IN LISTS expected)
  if(NOT line IN_LIST reported)
    list(APPEND faults "not reported: ${line}")
  endif()
endforeach()
list(LENGTH expected expected_count)
list(LENGTH reported reported_count)
if(NOT reported_count EQUAL expected_count)
  list(APPEND faults "${reported_count} breaks reported, ${expected_count} expected")
endif()
if(faults)
  list(JOIN faults "\n  " listed)
  message(FATAL_ERROR "The ${CHECK} check missed the fixture's breaks:\n  ${listed}\nIts output:\n${output}")
endif()
message("The ${CHECK} check names each of the fixture's ${expected_count} breaks")
