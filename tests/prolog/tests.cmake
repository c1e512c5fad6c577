# The Prolog corpus driver: one test per case of tests/prolog/*.txt.
add_executable(corpus_test prolog/corpus_test.cpp)
target_link_libraries(corpus_test PRIVATE engine GTest::gtest_main Threads::Threads)
target_include_directories(corpus_test PRIVATE ${PROJECT_SOURCE_DIR}/src/engine)
target_compile_definitions(corpus_test PRIVATE CORPUS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/prolog")
gtest_discover_tests(corpus_test DISCOVERY_TIMEOUT 60)
