# Files shared out among groups by size (torq_share_by_size): each group's
# files and bytes, every file in exactly one group.
# Run: cmake -DWORK_DIR=<scratch folder> -P cmake/tests/share_by_size_test.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../torq_sources.cmake)

set(dir ${WORK_DIR}/share-by-size)
file(REMOVE_RECURSE ${dir})
# Named so that file order and size order differ; e is empty.
set(files "")
foreach(entry a:300 b:900 c:100 d:700 e:0 f:800 g:200 h:600 i:500 j:400 k:1200)
  string(REPLACE ":" ";" pair ${entry})
  list(GET pair 0 name)
  list(GET pair 1 size)
  string(REPEAT "x" ${size} text)
  file(WRITE ${dir}/${name}.cpp "${text}")
  list(APPEND files ${dir}/${name}.cpp)
endforeach()

function(expect_group what got_files got_bytes want_bytes)
  set(want ${ARGN})
  list(TRANSFORM want PREPEND ${dir}/)
  list(TRANSFORM want APPEND .cpp)
  list(SORT want)
  list(SORT got_files)
  if(NOT "${got_files}" STREQUAL "${want}" OR NOT got_bytes EQUAL want_bytes)
    message(FATAL_ERROR "${what}:\n  got  ${got_bytes} bytes: ${got_files}\n  want ${want_bytes} bytes: ${want}")
  endif()
endfunction()

# Largest first, each to the group with the fewest bytes so far (the first
# on a tie). Two groups: k 1200 | b 900 | f to the second (1700) | d to the
# first (1900) | h second (2300) | i first (2400) | j second (2700) | a first
# (2700) | g first on the tie (2900) | c second (2800) | e second.
torq_share_by_size(two 2 ${files})
expect_group("first of two" "${two_0}" "${two_bytes_0}" 2900 k d i a g)
expect_group("second of two" "${two_1}" "${two_bytes_1}" 2800 b f h j c e)

# Three: k | b | f | d third (1500) | h second (1500) | i first (1700) | j
# second on the tie (1900) | a third (1800) | g first (1900) | c third (1900)
# | e first on the three-way tie.
torq_share_by_size(three 3 ${files})
expect_group("first of three" "${three_0}" "${three_bytes_0}" 1900 k i g e)
expect_group("second of three" "${three_1}" "${three_bytes_1}" 1900 b h j)
expect_group("third of three" "${three_2}" "${three_bytes_2}" 1900 f d a c)

# One group takes every file; more groups than files leave the rest empty.
torq_share_by_size(one 1 ${files})
expect_group("one group" "${one_0}" "${one_bytes_0}" 5700 a b c d e f g h i j k)
torq_share_by_size(many 3 ${dir}/b.cpp ${dir}/a.cpp)
expect_group("first of many" "${many_0}" "${many_bytes_0}" 900 b)
expect_group("second of many" "${many_1}" "${many_bytes_1}" 300 a)
expect_group("third of many" "${many_2}" "${many_bytes_2}" 0)

file(REMOVE_RECURSE ${dir})
message(STATUS "share by size: all cases passed")
