# The module map. Each folder under src/ is one module: namespace
# morvane::<folder> (sub-namespaces such as core::http inside it), library
# morvane_<folder>, its tests under tests/<folder>/. A module includes and
# links only itself and the modules named on its line below: never one above
# it, nor one beside it. A new module or a new use is a change to these
# lines, which this file reads as the table:
#
#   core        :
#   store       : core
#   seam        : core store
#   analytics   : core store seam
#   tally       : core store seam
#   reports     : core store seam analytics tally
#   ai_insights : core store seam
#   app         : core store seam analytics tally reports ai_insights
#   shell       : core seam app
#
# src/main.cpp belongs to no module and may include any. A folder keeps a
# second library only where linking needs it; its CMakeLists.txt says why.
#
# As a script it checks the includes of every src/**/*.hpp and *.cpp and
# names each one that breaks the table:
#   cmake -DSOURCE_DIR=<a src folder> -P tools/module_map.cmake
# Included by CMake, it gives morvane_check_module_links(), which checks the
# links of every library and program under src/ the same way.

if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.25)
endif()

# morvane_module_<name> holds the modules that <name> may use; morvane_modules
# the names, in the table's order.
function(morvane_read_module_map)
  file(STRINGS "${CMAKE_CURRENT_FUNCTION_LIST_FILE}" rows REGEX "^#   [a-z_]+ *:")
  set(modules)
  foreach(row IN LISTS rows)
    string(REGEX MATCH "^#   ([a-z_]+) *:(.*)$" _ "${row}")
    set(module ${CMAKE_MATCH_1})
    string(STRIP "${CMAKE_MATCH_2}" uses)
    separate_arguments(uses UNIX_COMMAND "${uses}")
    list(APPEND modules ${module})
    set(morvane_module_${module} ${uses} PARENT_SCOPE)
  endforeach()
  set(morvane_modules ${modules} PARENT_SCOPE)
endfunction()
morvane_read_module_map()

# Sets <result> to the rule that `module` using `used` breaks, or to nothing.
function(morvane_module_rule module used result)
  set(${result} "" PARENT_SCOPE)
  if(used STREQUAL module OR used IN_LIST morvane_module_${module})
    return()
  endif()
  if(morvane_module_${module})
    list(JOIN morvane_module_${module} ", " allowed)
    set(${result} "${module} may use only ${allowed}, not ${used}" PARENT_SCOPE)
  else()
    set(${result} "${module} may use no other module, not ${used}" PARENT_SCOPE)
  endif()
endfunction()

# The links: every target defined under `source_dir` (src/) belongs to the
# module of its folder; a target of ours that it links belongs to its own.
function(morvane_check_module_links source_dir)
  set(folders ${source_dir})
  set(faults)
  while(folders)
    list(POP_FRONT folders folder)
    get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${subfolders})
    file(RELATIVE_PATH relative ${source_dir} ${folder})
    if(relative STREQUAL "")
      continue()
    endif()
    string(REGEX REPLACE "/.*" "" module "${relative}")
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(libraries ${target} LINK_LIBRARIES)
      get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
      foreach(library IN LISTS libraries interface)
        string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" library "${library}")
        if(NOT TARGET "${library}")
          continue()
        endif()
        get_target_property(library_dir ${library} SOURCE_DIR)
        file(RELATIVE_PATH library_relative ${source_dir} ${library_dir})
        if(library_relative STREQUAL "" OR library_relative MATCHES "^\\.\\.")
          continue()
        endif()
        string(REGEX REPLACE "/.*" "" used "${library_relative}")
        morvane_module_rule(${module} ${used} rule)
        if(rule)
          list(APPEND faults "${target} links ${library}: ${rule}")
        endif()
      endforeach()
    endforeach()
  endwhile()
  if(faults)
    list(REMOVE_DUPLICATES faults)
    list(JOIN faults "\n  " listed)
    message(FATAL_ERROR "Links that break the module map (tools/module_map.cmake):\n  ${listed}")
  endif()
endfunction()

if(NOT CMAKE_SCRIPT_MODE_FILE)
  return()
endif()

if(NOT IS_DIRECTORY "${SOURCE_DIR}")
  message(FATAL_ERROR "Usage: cmake -DSOURCE_DIR=<src folder> -P module_map.cmake")
endif()
get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)
get_filename_component(shown_root "${SOURCE_DIR}" DIRECTORY)

file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*.hpp" "${SOURCE_DIR}/*.cpp")
list(SORT sources)
set(faults 0)
foreach(source IN LISTS sources)
  file(RELATIVE_PATH shown "${shown_root}" "${SOURCE_DIR}/${source}")
  if(NOT source MATCHES "/")
    continue()  # main.cpp
  endif()
  string(REGEX REPLACE "/.*" "" module "${source}")
  if(NOT module IN_LIST morvane_modules)
    message("${shown}: the folder ${module} is no module of the map")
    math(EXPR faults "${faults} + 1")
    continue()
  endif()
  # One list item per line: the characters that a CMake list treats
  # specially are replaced first (no include line holds them).
  file(READ "${SOURCE_DIR}/${source}" text)
  string(REGEX REPLACE "[][;\\]" "_" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*([\"<])([^\">]+)[\">]")
      continue()
    endif()
    set(quoted "${CMAKE_MATCH_1}")
    set(included "${CMAKE_MATCH_2}")
    string(REGEX REPLACE "/.*" "" used "${included}")
    if(NOT included MATCHES "/" OR NOT used IN_LIST morvane_modules)
      # In angle brackets, a system or library header; in quotes, one of
      # ours, which is always named by its module's folder.
      if(quoted STREQUAL "\"")
        message("${shown}:${number}: \"${included}\" names no module of the map")
        math(EXPR faults "${faults} + 1")
      endif()
      continue()
    endif()
    morvane_module_rule(${module} ${used} rule)
    if(rule)
      message("${shown}:${number}: includes \"${included}\": ${rule}")
      math(EXPR faults "${faults} + 1")
    endif()
  endforeach()
endforeach()
if(faults GREATER 0)
  message(FATAL_ERROR "${faults} include(s) break the module map (tools/module_map.cmake)")
endif()
list(LENGTH sources count)
message("Includes of ${count} sources keep to the module map")
