# The load test: concurrent clients against the service in-process over loopback. CTest runs its
# short form alone, so that no other test competes for the cores meanwhile; the long form is run
# by hand: load_test --seconds 60.
add_executable(load_test load/load_test.cpp)
target_link_libraries(load_test PRIVATE http_test_support Threads::Threads)
target_include_directories(load_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/http)
add_test(NAME load_test_bounded COMMAND load_test --seconds 4)
set_tests_properties(load_test_bounded PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE)
