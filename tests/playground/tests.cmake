# The service as the playground page's browser tests start it (playground/test/): the real routes
# on a free port under a short time bound. The browser tests run from `make test` (its
# test-playground step), once: not in the sanitizer build, which therefore does not build this.
if(NOT SANITIZE)
  add_executable(playground_launcher playground/launcher.cpp)
  target_link_libraries(playground_launcher PRIVATE http_test_support Threads::Threads)
  target_include_directories(playground_launcher PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/http)
endif()
