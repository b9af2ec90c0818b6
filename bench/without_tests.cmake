# A build without the tests, as scripts/bench makes it, must still have what
# the benchmarks take from them (the paths of the checkout and the build, the
# loopback HTTP server). Run by ctest:
#   cmake -DSOURCE=<checkout> -DBINARY=<scratch dir> -DGENERATOR=<generator> -P without_tests.cmake
file(REMOVE_RECURSE "${BINARY}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BINARY} -G ${GENERATOR} -DCMAKE_BUILD_TYPE=Release -DTALVO_TESTS=OFF
          -DTALVO_BENCH=ON
  RESULT_VARIABLE result OUTPUT_QUIET)
if(result)
  message(FATAL_ERROR "configuring a build without tests failed")
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} --build ${BINARY} --target talvo_test_httpserver talvo_test_paths -j 2
  RESULT_VARIABLE result)
if(result)
  message(FATAL_ERROR "a build without tests lacks what the benchmarks use from the tests")
endif()
file(REMOVE_RECURSE "${BINARY}")
