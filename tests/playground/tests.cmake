# The service as the playground page's browser tests start it (playground/test/): the real routes
# on a free port under a short time bound. The browser tests themselves run from `make test`
# (`make test-playground`), once, and not in the sanitizer build.
add_executable(playground_launcher playground/launcher.cpp)
target_link_libraries(playground_launcher PRIVATE http_test_support Threads::Threads)
target_include_directories(playground_launcher PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/http)
