# What the tests and the benchmarks share: where the checkout and the build
# are, and the loopback HTTP server. Included by tests/ and, in a build
# without tests, by the top level for bench/, so each defines it once.
set(_talvo_harness ${CMAKE_CURRENT_LIST_DIR})

# The only test object that knows the checkout's and the build's paths; every
# other test object is path-free, so the compiler cache serves it to any clone.
add_library(talvo_test_paths STATIC ${_talvo_harness}/support/testpaths.cpp ${_talvo_harness}/support/testpaths.h)
target_include_directories(talvo_test_paths PUBLIC ${_talvo_harness}/support)
target_link_libraries(talvo_test_paths PUBLIC Qt6::Core)
target_compile_definitions(talvo_test_paths PRIVATE
  TALVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  TALVO_BINARY_DIR="${PROJECT_BINARY_DIR}"
  TALVO_BIN_DIR="${TALVO_BIN_DIR}")

# Servers run by a script that reports its port (HTTP, FTP).
add_library(talvo_test_portscript STATIC ${_talvo_harness}/servers/portscript.cpp
  ${_talvo_harness}/servers/portscript.h)
target_include_directories(talvo_test_portscript PUBLIC ${_talvo_harness}/servers)
target_link_libraries(talvo_test_portscript PUBLIC Qt6::Core)
target_compile_options(talvo_test_portscript PRIVATE ${TALVO_WARNINGS})

# A local HTTP server (Python's http.server with scripted endpoints) for the
# web tests and the HTML and browser window benchmarks.
add_library(talvo_test_httpserver STATIC ${_talvo_harness}/servers/httpserver.cpp
  ${_talvo_harness}/servers/httpserver.h)
target_include_directories(talvo_test_httpserver PUBLIC ${_talvo_harness}/servers)
target_link_libraries(talvo_test_httpserver PUBLIC talvo_test_portscript talvo_test_paths Qt6::Core)
target_compile_options(talvo_test_httpserver PRIVATE ${TALVO_WARNINGS})
