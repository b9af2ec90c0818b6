# The layering of the window code, read from the sources' include lines.
#
# src/ui holds one folder per window family. The rules:
#  - ui/widgets (what every window uses) includes no family;
#  - a family includes ui/widgets and itself, never a sibling family;
#  - ui/main sits above the families and may include any of them;
#  - nothing outside src/ui and src/app includes the windows;
#  - no include climbs out of its folder with "..".
#
# As a script: cmake -DSRC_DIR=<src> -P UiLayering.cmake
# fails (non-zero exit) and names every offending line.

cmake_policy(PUSH)
cmake_policy(VERSION 3.24)

# talvo_ui_layering_errors(<src dir> <out var>): one message per violation.
function(talvo_ui_layering_errors src_dir out)
  get_filename_component(src_dir "${src_dir}" ABSOLUTE)
  set(errors "")
  file(GLOB families LIST_DIRECTORIES true RELATIVE "${src_dir}/ui" "${src_dir}/ui/*")
  set(known "")
  foreach(f IN LISTS families)
    if(IS_DIRECTORY "${src_dir}/ui/${f}")
      list(APPEND known ${f})
    endif()
  endforeach()
  file(GLOB_RECURSE sources RELATIVE "${src_dir}" "${src_dir}/*.h" "${src_dir}/*.cpp")
  foreach(rel IN LISTS sources)
    string(REPLACE "/" ";" parts "${rel}")
    list(GET parts 0 top)
    list(LENGTH parts depth)
    set(family "")
    if(top STREQUAL "ui")
      if(depth LESS 3)
        list(APPEND errors "${rel}: window code outside a family folder")
        continue()
      endif()
      list(GET parts 1 family)
    endif()
    file(STRINGS "${src_dir}/${rel}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    foreach(line IN LISTS lines)
      if(NOT line MATCHES "include[ \t]*[\"<]([^\">]*)[\">]")
        continue()
      endif()
      set(inc "${CMAKE_MATCH_1}")
      if(inc MATCHES "(^|/)\\.\\.(/|$)")
        list(APPEND errors "${rel}: includes ${inc} (climbs out of its folder)")
        continue()
      endif()
      if(NOT inc MATCHES "^ui/")
        continue()
      endif()
      if(NOT inc MATCHES "^ui/([^/]+)/")
        list(APPEND errors "${rel}: includes ${inc} (no window family)")
        continue()
      endif()
      set(target "${CMAKE_MATCH_1}")
      if(NOT target IN_LIST known)
        list(APPEND errors "${rel}: includes ${inc} (no such window family)")
      elseif(top STREQUAL "app" OR family STREQUAL "main" OR target STREQUAL family)
        # the program's start and the main window may use every family
      elseif(NOT top STREQUAL "ui")
        list(APPEND errors "${rel}: includes ${inc} (core code includes no window code)")
      elseif(family STREQUAL "widgets")
        list(APPEND errors "${rel}: includes ${inc} (ui/widgets includes no window family)")
      elseif(NOT target STREQUAL "widgets")
        list(APPEND errors "${rel}: includes ${inc} (sibling family ${target} of ${family})")
      endif()
    endforeach()
  endforeach()
  set(${out} "${errors}" PARENT_SCOPE)
endfunction()

cmake_policy(POP)

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  cmake_policy(VERSION 3.24)
  if(NOT SRC_DIR)
    message(FATAL_ERROR "usage: cmake -DSRC_DIR=<src> -P UiLayering.cmake")
  endif()
  talvo_ui_layering_errors("${SRC_DIR}" errors)
  if(errors)
    list(JOIN errors "\n  " text)
    message(FATAL_ERROR "Window layering broken:\n  ${text}")
  endif()
  message(STATUS "Window layering holds")
endif()
