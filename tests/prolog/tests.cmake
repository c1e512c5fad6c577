# The Prolog corpus driver: one test per case of tests/prolog/*.txt.
add_executable(corpus_test prolog/corpus_test.cpp)
target_link_libraries(corpus_test PRIVATE engine GTest::gtest_main Threads::Threads)
target_include_directories(corpus_test PRIVATE ${PROJECT_SOURCE_DIR}/src/engine)
target_compile_definitions(corpus_test PRIVATE CORPUS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/prolog")
gtest_discover_tests(corpus_test DISCOVERY_TIMEOUT 60)

# The same corpus with the heap collected at every procedure entry: no answer may change. The
# cases of limits.txt and collector.txt recurse or loop so long (to make collections happen in
# the ordinary setting), and those of memory.txt fill a heap so large, that collecting at every
# call would take too long.
add_test(NAME corpus_collect_always COMMAND corpus_test --gtest_filter=-*limits*:*collector*:*memory*)
set_tests_properties(corpus_collect_always PROPERTIES ENVIRONMENT CORPUS_COLLECT_ALWAYS=1 TIMEOUT 900)
