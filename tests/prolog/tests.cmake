# The Prolog corpus driver: one test per case of the files below (tests/README.md has the format).
# A listed file that is missing, or a file that is not listed, stops the build: a corpus file is
# never skipped without notice.
set(CORPUS_FILES
  arith.txt atoms.txt collector.txt consult.txt control.txt database.txt flags.txt grammar.txt
  indexing.txt io.txt limits.txt memory.txt regress.txt solutions.txt streams.txt syntax.txt
  terms.txt)
# Cases that the WebAssembly build, which runs the whole corpus under Node.js
# (playground/test/engine-corpus.test.mjs), deliberately cannot pass: `file:line`, each with the
# reason. None today: its standard input is at its end, as the native driver's is, and every case
# fits the budget of a browser tab (512 MiB).
set(CORPUS_NOT_IN_WEBASSEMBLY
)
file(GLOB corpus_present RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/prolog CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/prolog/*.txt)
foreach(name IN LISTS CORPUS_FILES)
  if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/prolog/${name})
    message(FATAL_ERROR "corpus file tests/prolog/${name} is listed but missing")
  endif()
endforeach()
foreach(name IN LISTS corpus_present)
  if(NOT name IN_LIST CORPUS_FILES)
    message(FATAL_ERROR "corpus file tests/prolog/${name} is not listed in tests/prolog/tests.cmake")
  endif()
endforeach()

add_executable(corpus_test prolog/corpus_test.cpp)
# The test list is discovered when the driver is built; a changed corpus file rebuilds it, so that
# added or moved cases are listed (and a removed one does not linger as an empty, passing test).
list(TRANSFORM CORPUS_FILES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/prolog/ OUTPUT_VARIABLE corpus_paths)
set_source_files_properties(prolog/corpus_test.cpp PROPERTIES OBJECT_DEPENDS "${corpus_paths}")
target_link_libraries(corpus_test PRIVATE engine GTest::gtest_main Threads::Threads)
target_include_directories(corpus_test PRIVATE ${PROJECT_SOURCE_DIR}/src/engine)
string(JOIN "," corpus_names ${CORPUS_FILES})
target_compile_definitions(corpus_test PRIVATE CORPUS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/prolog"
  CORPUS_FILES="${corpus_names}")
gtest_discover_tests(corpus_test DISCOVERY_TIMEOUT 60)

# The same corpus with the heap collected at every procedure entry: no answer may change. The
# cases of limits.txt and collector.txt recurse or loop so long (to make collections happen in
# the ordinary setting), and those of memory.txt fill a heap so large, that collecting at every
# call would take too long.
add_test(NAME corpus_collect_always COMMAND corpus_test --gtest_filter=-*limits*:*collector*:*memory*)
set_tests_properties(corpus_collect_always PROPERTIES ENVIRONMENT CORPUS_COLLECT_ALWAYS=1 TIMEOUT 900)
