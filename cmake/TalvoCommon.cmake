# Shared build helpers: one library per source folder, warnings, sanitizers,
# and the layering rule that core libraries never link Qt Widgets.

set(TALVO_WARNINGS -Wall -Wextra -Wno-unused-parameter)

if(TALVO_SANITIZE)
  set(TALVO_SAN_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_compile_options(${TALVO_SAN_FLAGS})
  add_link_options(-fsanitize=address,undefined)
  # Instrumented code at -O2 builds slowly; -O1 keeps stack traces useful.
  string(REPLACE "-O2" "-O1" CMAKE_CXX_FLAGS_RELWITHDEBINFO "${CMAKE_CXX_FLAGS_RELWITHDEBINFO}")
endif()

# Fuzz builds (clang): every library carries the coverage instrumentation,
# the fuzz targets add the libFuzzer driver.
if(TALVO_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

set_property(GLOBAL PROPERTY TALVO_CORE_TARGETS "")

# talvo_library(<name> CORE|UI SOURCES ... LIBS ...)
# CORE libraries may link Qt Core, Network and Gui, never Widgets.
function(talvo_library name kind)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${A_LIBS})
  target_compile_options(${name} PRIVATE ${TALVO_WARNINGS})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  if(kind STREQUAL "CORE")
    set_property(GLOBAL APPEND PROPERTY TALVO_CORE_TARGETS ${name})
  endif()
endfunction()

function(_talvo_collect_links target out)
  set(seen ${${out}})
  if(NOT TARGET ${target})
    set(${out} ${seen} PARENT_SCOPE)
    return()
  endif()
  get_target_property(libs ${target} INTERFACE_LINK_LIBRARIES)
  get_target_property(libs2 ${target} LINK_LIBRARIES)
  foreach(l IN LISTS libs libs2)
    if(l AND NOT l IN_LIST seen AND NOT l MATCHES "^\\$<")
      list(APPEND seen ${l})
      _talvo_collect_links(${l} seen)
    endif()
  endforeach()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

function(talvo_check_layering)
  get_property(cores GLOBAL PROPERTY TALVO_CORE_TARGETS)
  foreach(t IN LISTS cores)
    set(all "")
    _talvo_collect_links(${t} all)
    foreach(l IN LISTS all)
      if(l MATCHES "Widgets")
        message(FATAL_ERROR "Core library ${t} links ${l}; only src/ui and src/app may use Qt Widgets")
      endif()
    endforeach()
  endforeach()
endfunction()

# talvo_test(<name> SOURCES ... LIBS ... [GUI|WIDGETS])
# One test binary per source folder; main() creates the matching Qt
# application object.
function(talvo_test name)
  cmake_parse_arguments(A "GUI;WIDGETS;XVFB" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  if(A_WIDGETS)
    target_link_libraries(${name} PRIVATE talvo_test_main_widgets)
  elseif(A_GUI)
    target_link_libraries(${name} PRIVATE talvo_test_main_gui)
  else()
    target_link_libraries(${name} PRIVATE talvo_test_main_core)
  endif()
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock)
  target_compile_options(${name} PRIVATE ${TALVO_WARNINGS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  if(A_XVFB)
    # On a private X display of its own (real windows, real input events).
    add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/tests/servers/xvfb-run.sh $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES TIMEOUT ${A_TIMEOUT})
  else()
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${A_TIMEOUT}
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endif()
endfunction()
