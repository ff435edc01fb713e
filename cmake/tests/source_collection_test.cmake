# Source collection in a checkout that itself sits in folders named tests,
# fuzz, bench and cli: only the folders below the checkout decide what is a
# test, a fuzz target, a benchmark or a command-line program.
# Run: cmake -DWORK_DIR=<scratch folder> -P cmake/tests/source_collection_test.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../torq_sources.cmake)

set(PROJECT_SOURCE_DIR ${WORK_DIR}/tests/fuzz/bench/cli/tools/quorl/checkout)
file(REMOVE_RECURSE ${WORK_DIR}/tests)
foreach(f sdk/a.cpp sdk/tests/a_test.cpp sdk/fuzz/a_fuzz.cpp sim/bench/b.cpp sim/cli/m.cpp
          sim/b.cpp tools/quorl/q.cpp tools/quorl/tests/q_test.cpp tools/wickmor/w.cpp)
  file(WRITE ${PROJECT_SOURCE_DIR}/${f} "")
endforeach()

function(expect_files what got)
  set(want ${ARGN})
  list(TRANSFORM want PREPEND ${PROJECT_SOURCE_DIR}/)
  list(SORT want)
  list(SORT got)
  if(NOT "${got}" STREQUAL "${want}")
    message(FATAL_ERROR "${what}:\n  got  ${got}\n  want ${want}")
  endif()
endfunction()

torq_collect_sources(sources sdk sim tools)
expect_files("library sources" "${sources}" sdk/a.cpp sim/b.cpp tools/quorl/q.cpp tools/wickmor/w.cpp)

torq_find_files(tests "/tests/[^/]+\\.cpp$")
expect_files("test files" "${tests}" sdk/tests/a_test.cpp tools/quorl/tests/q_test.cpp)

torq_find_files(fuzzers "/fuzz/[^/]+_fuzz\\.cpp$")
expect_files("fuzz targets" "${fuzzers}" sdk/fuzz/a_fuzz.cpp)

# A tool the build leaves out loses its tests, and no other tool does.
set(TORQ_SKIPPED_TOOLS quorl)
torq_find_files(tests "/tests/[^/]+\\.cpp$")
expect_files("test files without quorl" "${tests}" sdk/tests/a_test.cpp)
torq_find_files(tools "^/tools/")
expect_files("tool files without quorl" "${tools}" tools/wickmor/w.cpp)

file(REMOVE_RECURSE ${WORK_DIR}/tests)
message(STATUS "source collection: all cases passed")
