# The HTTP service: the router, handlers and connection handling end to end over real sockets,
# the /add text placement, the JSON reader and writer, and the real program on port 8000.
# Included from tests/CMakeLists.txt, so paths are relative to tests/.

add_library(http_test_support STATIC http/test_server.cpp)
target_link_libraries(http_test_support PUBLIC service_query service_store service_web GTest::gtest Threads::Threads)

function(http_test name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE http_test_support GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
endfunction()

http_test(http_router_test http/router_test.cpp)
http_test(http_service_test http/service_test.cpp)
http_test(http_connections_test http/connections_test.cpp)
http_test(clause_placement_test http/clause_placement_test.cpp)
http_test(json_reader_test unit/json_reader_test.cpp)
http_test(json_writer_test unit/json_writer_test.cpp)

# The real program on port 8000; run alone, so no other test holds that port meanwhile.
add_executable(http_binary_test http/binary_test.cpp)
target_link_libraries(http_binary_test PRIVATE http_test_support GTest::gtest_main Threads::Threads)
target_compile_definitions(http_binary_test PRIVATE SERVICE_BINARY="$<TARGET_FILE:prolog_service>")
add_dependencies(http_binary_test prolog_service)
gtest_discover_tests(http_binary_test DISCOVERY_TIMEOUT 60 PROPERTIES RUN_SERIAL TRUE)

# The bounds on each request's work: over real sockets (time, reply size, stalled bodies), the
# time bound on its own, and the reply written as solutions come.
http_test(http_bounds_test http/bounds_test.cpp)
http_test(time_bound_test http/time_bound_test.cpp)
http_test(results_writer_test http/results_writer_test.cpp)

include(${CMAKE_CURRENT_SOURCE_DIR}/load/tests.cmake)
