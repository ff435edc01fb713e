# Checks the split of zemlo's SDK (cmake -P): the SDK files that are not in
# cmake/ZEMLO_VARIANT_FILES are compiled once and linked into both SDK
# libraries, so each of them must compile to the same object with and without
# OXA_PHY_OWNERSHIP_EX=1 (the define changes records' layouts; an object built
# with the other layout would be an ODR fault in zemlo).
#
# A file is proven when its objects, compiled both ways for x86-64 (with the
# sanitizers) and for i386, are byte for byte the same. The proof is recorded
# in cmake/ZEMLO_SHARED_SUMS as a hash of everything the compile reads from the
# project (the file, every project header its quoted includes reach, the SDK's
# precompiled header) and of the compiler's version; a file whose hash is
# recorded is not compiled again. Any other file is compiled both ways here.
#   cmake -DCXX=clang++ -P cmake/zemlo_split.cmake              # check
#   cmake -DCXX=clang++ -DUPDATE=ON -P cmake/zemlo_split.cmake  # rewrite both lists
cmake_minimum_required(VERSION 3.25)
get_filename_component(root ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)
if(NOT CXX)
  set(CXX clang++)
endif()
if(NOT WORK)
  set(WORK ${root}/build/zemlo-split)
endif()
file(MAKE_DIRECTORY ${WORK})

# The sources of zemlo's SDK, as CMakeLists.txt collects them.
set(sources "")
foreach(top sdk console diagnostics)
  file(GLOB_RECURSE found RELATIVE ${root} ${root}/${top}/*.cpp)
  foreach(f IN LISTS found)
    if(NOT f MATCHES "/(tests|fuzz|bench|cli)/")
      list(APPEND sources ${f})
    endif()
  endforeach()
endforeach()
list(SORT sources)

set(variant_list ${root}/cmake/ZEMLO_VARIANT_FILES)
set(sums_file ${root}/cmake/ZEMLO_SHARED_SUMS)
set(variant "")
if(EXISTS ${variant_list})
  file(STRINGS ${variant_list} variant REGEX "^[^#]")
endif()
set(recorded "")
if(EXISTS ${sums_file})
  file(STRINGS ${sums_file} recorded REGEX "^[0-9a-f]+ ")
endif()

# Project headers a file includes, directly and through others (every quoted
# include counts, also one inside a conditional block: more than the compile
# reads, never less). An include that is neither quoted nor angled fails.
function(project_includes file out)
  set(seen "")
  set(todo ${file})
  while(todo)
    list(POP_FRONT todo f)
    if(f IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${f})
    file(STRINGS ${root}/${f} lines REGEX "^[ \t]*#[ \t]*include")
    get_filename_component(dir ${f} DIRECTORY)
    foreach(line IN LISTS lines)
      if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
        set(name ${CMAKE_MATCH_1})
        if(EXISTS ${root}/${dir}/${name} AND NOT IS_DIRECTORY ${root}/${dir}/${name})
          file(RELATIVE_PATH rel ${root} ${root}/${dir}/${name})
        elseif(EXISTS ${root}/${name})
          set(rel ${name})
        else()
          message(FATAL_ERROR "${f}: cannot find the included \"${name}\"")
        endif()
        list(APPEND todo ${rel})
      elseif(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*<")
        message(FATAL_ERROR "${f}: an include this check cannot follow: ${line}")
      endif()
    endforeach()
  endwhile()
  list(SORT seen)
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

execute_process(COMMAND ${CXX} --version OUTPUT_VARIABLE compiler_version COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CXX} -std=c++20 -E -v -x c++ /dev/null -o /dev/null
                ERROR_VARIABLE compiler_search COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "\n /[^\n]*" compiler_dirs "${compiler_search}")
project_includes(cmake/sdk_pch.h pch_headers)

function(file_hash f out)
  project_includes(${f} headers)
  list(APPEND headers ${pch_headers})
  list(REMOVE_DUPLICATES headers)
  list(SORT headers)
  set(text "${compiler_version}${compiler_dirs}\n${f}\n")
  foreach(h IN LISTS headers)
    file(SHA256 ${root}/${h} sum)
    string(APPEND text "${h} ${sum}\n")
  endforeach()
  string(SHA256 hash "${text}")
  set(${out} ${hash} PARENT_SCOPE)
endfunction()

# The file's objects with and without the define, for both machines.
set(x86_64_flags -std=c++20 -O0 -g0 -fsanitize=address,undefined -fno-sanitize-recover=all)
set(i386_flags -std=c++20 -O0 -g0 -m32)
function(objects_match f out)
  string(REPLACE "/" "_" stem ${f})
  set(o ${WORK}/${stem})
  set(common -I${root} -include cmake/sdk_pch.h -c ${f})
  # The four compiles run side by side (execute_process starts its commands together).
  execute_process(
    COMMAND ${CXX} ${x86_64_flags} ${common} -o ${o}.x86_64.0.o
    COMMAND ${CXX} ${x86_64_flags} ${common} -DOXA_PHY_OWNERSHIP_EX=1 -o ${o}.x86_64.1.o
    COMMAND ${CXX} ${i386_flags} ${common} -o ${o}.i386.0.o
    COMMAND ${CXX} ${i386_flags} ${common} -DOXA_PHY_OWNERSHIP_EX=1 -o ${o}.i386.1.o
    WORKING_DIRECTORY ${root} RESULTS_VARIABLE results ERROR_VARIABLE errors)
  if(NOT results STREQUAL "0;0;0;0")
    message(FATAL_ERROR "${f}: does not compile:\n${errors}")
  endif()
  set(match TRUE)
  foreach(machine x86_64 i386)
    file(SHA256 ${o}.${machine}.0.o a)
    file(SHA256 ${o}.${machine}.1.o b)
    if(NOT a STREQUAL b)
      set(match FALSE)
    endif()
  endforeach()
  file(REMOVE ${o}.x86_64.0.o ${o}.x86_64.1.o ${o}.i386.0.o ${o}.i386.1.o)
  set(${out} ${match} PARENT_SCOPE)
endfunction()

set(failed "")
set(compiled 0)
set(new_variant "")
set(new_sums "")
foreach(f IN LISTS variant)
  if(NOT f IN_LIST sources)
    list(APPEND failed "${f}: listed in cmake/ZEMLO_VARIANT_FILES but not an SDK source of zemlo")
  endif()
endforeach()
foreach(f IN LISTS sources)
  if(f IN_LIST variant AND NOT UPDATE)
    continue()
  endif()
  file_hash(${f} hash)
  if(NOT UPDATE AND "${hash} ${f}" IN_LIST recorded)
    continue()
  endif()
  math(EXPR compiled "${compiled} + 1")
  objects_match(${f} match)
  if(match)
    list(APPEND new_sums "${hash} ${f}")
  elseif(UPDATE)
    list(APPEND new_variant ${f})
  else()
    list(APPEND failed "${f}: its object depends on OXA_PHY_OWNERSHIP_EX, so it belongs in cmake/ZEMLO_VARIANT_FILES")
  endif()
endforeach()

if(UPDATE)
  list(JOIN new_variant "\n" text)
  file(WRITE ${variant_list} "# zemlo's SDK files whose objects depend on OXA_PHY_OWNERSHIP_EX, compiled a\n"
                             "# second time with it (written by cmake -DUPDATE=ON -P cmake/zemlo_split.cmake).\n"
                             "${text}\n")
  list(JOIN new_sums "\n" text)
  file(WRITE ${sums_file} "# Hashes of the shared SDK files proven to compile alike with and without\n"
                          "# OXA_PHY_OWNERSHIP_EX (written by cmake -DUPDATE=ON -P cmake/zemlo_split.cmake).\n"
                          "${text}\n")
  list(LENGTH new_variant n)
  message(STATUS "zemlo split: ${n} variant files, ${compiled} files compiled")
  return()
endif()
if(failed)
  list(JOIN failed "\n" text)
  message(FATAL_ERROR "zemlo split:\n${text}")
endif()
message(STATUS "zemlo split: every shared file proven (${compiled} compiled both ways, the rest by recorded hash)")
