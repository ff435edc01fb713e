include(${CMAKE_CURRENT_LIST_DIR}/torq_sources.cmake)

# Every folder named tests/ is one GoogleTest executable, named after its path.
# Each program runs as a few ctest entries, each one process running one shard
# of its tests (GoogleTest's own sharding), so a test run starts a handful of
# processes per folder instead of one per test case. A folder may hold a file
# SHARDS with its shard count; otherwise it is one shard per two test files,
# at most eight. A single test runs by hand with --gtest_filter.
# Compiles a test program's files in batches of TORQ_TEST_BATCH per unit
# (files of one folder therefore keep their file-local names apart).
# A folder may list in UNBATCHED the files (one per line) that must compile
# alone, e.g. a test that includes a program's own source file.
function(torq_batch_test_files target dir)
  if(NOT TORQ_TEST_BATCH EQUAL 1)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TORQ_TEST_BATCH})
    if(EXISTS ${dir}/UNBATCHED)
      file(STRINGS ${dir}/UNBATCHED alone REGEX "^[^#]")
      list(TRANSFORM alone PREPEND ${dir}/)
      set_source_files_properties(${alone} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endif()
endfunction()

# Each test's time limit, from the seconds it took in a full run on two cores
# (cmake/test_times.txt; the i386 column for the 32-bit build, emulated). The
# ctest TIMEOUT is ten times that, at least two minutes: it still holds on a
# machine several times slower. A test not in the table gets ten minutes. The program
# itself ends a little earlier (TORQ_TEST_TIME_LIMIT), naming the test that
# was running, before ctest kills it.
macro(torq_read_test_times)
  file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/test_times.txt time_lines REGEX "^[^#]")
  set(time_column 1)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(time_column 2)
  endif()
  foreach(line IN LISTS time_lines)
    string(REGEX REPLACE "[ \t]+" ";" fields "${line}")
    list(GET fields 0 test)
    list(GET fields ${time_column} seconds)
    set(torq_time_${test} ${seconds})
  endforeach()
endmacro()

function(torq_test_timeout test timeout_out limit_out)
  set(timeout 600)
  if(DEFINED torq_time_${test} AND torq_time_${test} MATCHES "^[0-9]+$")
    math(EXPR timeout "${torq_time_${test}} * 10")
    if(timeout LESS 120)
      set(timeout 120)
    endif()
  endif()
  math(EXPR limit "${timeout} - ${timeout} / 20 - 5")
  set(${timeout_out} ${timeout} PARENT_SCOPE)
  set(${limit_out} ${limit} PARENT_SCOPE)
endfunction()

# Clang compiles the inline functions and template instances of a
# precompiled header once, into an object of their own (-fmodules-codegen),
# instead of once in every unit that includes the header: those units only
# reference them, and every program built from them links the object. The
# object holds every inline function of the headers, also those no program
# calls (some of which call functions the libraries do not provide), so it is
# compiled one section per function and the programs that link it drop the
# unused sections (lld reports only the missing symbols of kept sections).
# The donor (an object library that makes the header) passes its own compile
# options after the target; the object is compiled with the build's flags
# and those options, as the header was. Builds with another compiler, linker
# or generator keep the plain precompiled header; the variable named by out
# is then empty.
function(torq_pch_code donor out)
  set(${out} "" PARENT_SCOPE)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT CMAKE_GENERATOR MATCHES "Ninja"
     OR CMAKE_CONFIGURATION_TYPES OR NOT CMAKE_EXE_LINKER_FLAGS MATCHES "-fuse-ld=lld")
    return()
  endif()
  target_compile_options(${donor} PRIVATE "SHELL:-Xclang -fmodules-codegen")
  set(pch ${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${donor}.dir/cmake_pch.hxx.pch)
  set(obj ${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${donor}.dir/cmake_pch_code.o)
  string(TOUPPER "${CMAKE_BUILD_TYPE}" config)
  separate_arguments(flags NATIVE_COMMAND "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${config}}")
  add_custom_command(OUTPUT ${obj}
                     COMMAND ${CMAKE_CXX_COMPILER} ${flags} ${ARGN} -ffunction-sections -fdata-sections
                             -c ${pch} -o ${obj}
                     DEPENDS ${donor} ${pch}
                     COMMENT "Compiling the code of ${donor}'s precompiled header"
                     VERBATIM)
  set_source_files_properties(${obj} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
  set(${out} ${obj} PARENT_SCOPE)
endfunction()

# A program that links a precompiled header's code object (torq_pch_code).
function(torq_link_pch_code target obj)
  if(obj)
    target_sources(${target} PRIVATE ${obj})
    target_link_options(${target} PRIVATE -Wl,--gc-sections)
  endif()
endfunction()

# Under UndefinedBehaviorSanitizer, the functions the test programs define
# themselves (in the tests/ folders) and those of the test framework's
# headers go without the checks that guard only their own arithmetic,
# pointers and control flow (alignment, null, pointer overflow, shifts,
# integer overflow, division, missing returns, vptr, ...): about a sixth of a
# test unit's object code and 4% of its compile. Everything else keeps every
# check: the SDK, tool and simulated-machine code (also the product
# sources a test compiles again and the inline code of their headers), the
# standard and JSON libraries' code (the libraries call it too, and a
# program keeps one copy of it), the test code's loads of bool and enum
# values (which may come from the code under test) and the function-type
# check of calls the code under test makes into test callbacks.
# AddressSanitizer is untouched everywhere: the test code's buffers and
# stack frames are what the code under test writes into. Sets the variable
# named by out to the list's path, or to nothing where no sanitizer runs.
function(torq_test_ubsan_ignorelist out)
  set(${out} "" PARENT_SCOPE)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize=[^ ]*undefined")
    return()
  endif()
  set(checks alignment array-bounds bounds builtin float-cast-overflow integer-divide-by-zero
             nonnull-attribute null object-size pointer-overflow return returns-nonnull-attribute
             shift shift-base shift-exponent signed-integer-overflow unreachable vla-bound vptr)
  list(JOIN checks "|" section)
  set(lines "[${section}]" "src:${PROJECT_SOURCE_DIR}/*/tests/*")
  get_target_property(gtest_include GTest::gtest INTERFACE_INCLUDE_DIRECTORIES)
  foreach(dir IN LISTS gtest_include)
    list(APPEND lines "src:${dir}/gtest/*" "src:${dir}/gmock/*")
  endforeach()
  list(JOIN lines "\n" text)
  set(path ${PROJECT_BINARY_DIR}/test_ubsan_ignorelist.txt)
  file(CONFIGURE OUTPUT ${path} CONTENT "${text}\n")
  set(${out} ${path} PARENT_SCOPE)
endfunction()

function(torq_add_test_dirs)
  torq_find_files(test_files "/tests/[^/]+\\.cpp$")
  set(dirs "")
  foreach(f IN LISTS test_files)
    get_filename_component(d ${f} DIRECTORY)
    list(APPEND dirs ${d})
  endforeach()
  list(REMOVE_DUPLICATES dirs)
  # The test programs share one precompiled header, made by a small object
  # library with their compile settings, so no test waits for another to link.
  set(pch_donor torq_test_pch)
  add_library(torq_test_pch OBJECT ${PROJECT_SOURCE_DIR}/cmake/test_pch.cpp)
  target_include_directories(torq_test_pch PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(torq_test_pch PRIVATE GTest::gtest GTest::gmock nlohmann_json::nlohmann_json)
  target_compile_definitions(torq_test_pch PRIVATE TORQ_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                                   TORQ_BINARY_DIR="${PROJECT_BINARY_DIR}"
                                                   TORQ_TOOL_LAUNCHER="${TORQ_TOOL_LAUNCHER}")
  target_precompile_headers(torq_test_pch PRIVATE ${PROJECT_SOURCE_DIR}/cmake/test_pch.h)
  # The test programs' own code carries no debug information: a failed check
  # names its file and line itself, sanitizer reports keep the line tables of
  # the code under test, and the test files compile markedly faster without.
  set(test_compile_options -g0)
  torq_test_ubsan_ignorelist(ignorelist)
  if(ignorelist)
    list(APPEND test_compile_options -fsanitize-ignorelist=${ignorelist})
  endif()
  # Where the fuzz targets share the build, the coverage instrumentation in
  # the compile flags is for the code they fuzz; the test programs' own code
  # goes without it and compiles and runs faster.
  if(TORQ_BUILD_FUZZERS)
    list(APPEND test_compile_options -fno-sanitize=fuzzer-no-link)
  endif()
  target_compile_options(torq_test_pch PRIVATE ${test_compile_options})
  torq_pch_code(torq_test_pch pch_code ${test_compile_options})
  # Every test program carries the watchdog: a test that hangs, loops or floods
  # its debug log ends the program with the test's name (cmake/test_watchdog.h).
  add_library(torq_test_watchdog OBJECT ${PROJECT_SOURCE_DIR}/cmake/test_watchdog.cpp)
  target_include_directories(torq_test_watchdog PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(torq_test_watchdog PRIVATE GTest::gtest)
  target_compile_definitions(torq_test_watchdog PRIVATE TORQ_BINARY_DIR="${PROJECT_BINARY_DIR}")
  target_compile_options(torq_test_watchdog PRIVATE ${test_compile_options})
  torq_read_test_times()
  foreach(d IN LISTS dirs)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${d})
    string(REPLACE "/" "_" name ${rel})
    file(GLOB srcs CONFIGURE_DEPENDS ${d}/*.cpp)
    # A folder may name the SDK library its program links in a file SDK
    # (zemlo's tests: torq_sdk_zemlo; the diagnostics' tests: torq_diagnostics,
    # the SDK with the diagnostics engine).
    set(sdk torq_sdk)
    if(EXISTS ${d}/SDK)
      file(STRINGS ${d}/SDK sdk LIMIT_COUNT 1)
    endif()
    add_executable(${name} ${srcs})
    torq_link_pch_code(${name} "${pch_code}")
    target_link_libraries(${name} PRIVATE ${sdk} GTest::gtest GTest::gmock GTest::gtest_main torq_test_watchdog)
    target_compile_definitions(${name} PRIVATE TORQ_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                               TORQ_BINARY_DIR="${PROJECT_BINARY_DIR}"
                                               TORQ_TOOL_LAUNCHER="${TORQ_TOOL_LAUNCHER}")
    # The test framework and JSON headers are parsed once for all test programs.
    target_precompile_headers(${name} REUSE_FROM ${pch_donor})
    target_compile_options(${name} PRIVATE ${test_compile_options})
    torq_batch_test_files(${name} ${d})
    # A folder may list in ZEMLO_SDK_TESTS the files (one per line) that are
    # built once more against zemlo's SDK: one more program, run as one test.
    if(EXISTS ${d}/ZEMLO_SDK_TESTS)
      file(STRINGS ${d}/ZEMLO_SDK_TESTS listed REGEX "^[^#]")
      list(TRANSFORM listed PREPEND ${d}/)
      add_executable(${name}_zemlo_sdk ${listed})
      torq_link_pch_code(${name}_zemlo_sdk "${pch_code}")
      target_link_libraries(${name}_zemlo_sdk PRIVATE torq_sdk_zemlo GTest::gtest GTest::gmock GTest::gtest_main
                                                     torq_test_watchdog)
      target_compile_definitions(${name}_zemlo_sdk PRIVATE TORQ_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                                           TORQ_BINARY_DIR="${PROJECT_BINARY_DIR}"
                                                           TORQ_TOOL_LAUNCHER="${TORQ_TOOL_LAUNCHER}")
      target_precompile_headers(${name}_zemlo_sdk REUSE_FROM ${pch_donor})
      target_compile_options(${name}_zemlo_sdk PRIVATE ${test_compile_options})
      torq_batch_test_files(${name}_zemlo_sdk ${d})
      add_test(NAME ${rel}/zemlo-sdk COMMAND ${name}_zemlo_sdk WORKING_DIRECTORY ${PROJECT_BINARY_DIR})
      torq_test_timeout(${rel}/zemlo-sdk timeout limit)
      set_tests_properties(${rel}/zemlo-sdk PROPERTIES LABELS "${rel}/zemlo-sdk" TIMEOUT ${timeout}
                           ENVIRONMENT "GTEST_BRIEF=1;TORQ_TEST_TIME_LIMIT=${limit}")
    endif()
    if(EXISTS ${d}/SHARDS)
      file(STRINGS ${d}/SHARDS shards LIMIT_COUNT 1)
    else()
      list(LENGTH srcs file_count)
      math(EXPR shards "(${file_count} + 1) / 2")
      if(shards GREATER 8)
        set(shards 8)
      endif()
    endif()
    # Longer programs start first: the tools' tests, which run whole programs,
    # then the folders by their number of files.
    list(LENGTH srcs cost)
    if(rel MATCHES "^tools/")
      set(cost 1000)
    endif()
    math(EXPR last "${shards} - 1")
    # Each shard keeps its own default machine (under its own state folder):
    # a process holds the machine folder's lock for its whole life, so shards
    # sharing one machine would wait for each other.
    foreach(i RANGE ${last})
      add_test(NAME ${rel}/shard-${i} COMMAND ${name} WORKING_DIRECTORY ${PROJECT_BINARY_DIR})
      torq_test_timeout(${rel}/shard-${i} timeout limit)
      set_tests_properties(${rel}/shard-${i} PROPERTIES
        LABELS "${rel}" TIMEOUT ${timeout} COST ${cost}
        ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${i};GTEST_BRIEF=1;TORQ_TEST_TIME_LIMIT=${limit};XDG_STATE_HOME=${PROJECT_BINARY_DIR}/test-state/${name}-${i}")
    endforeach()
  endforeach()
endfunction()

# Every folder named fuzz/ holds libFuzzer targets, one .cpp each.
function(torq_add_fuzzers)
  torq_find_files(fuzz_files "/fuzz/[^/]+_fuzz\\.cpp$")
  # The targets share one precompiled header (the JSON library, the standard
  # headers and the adapter layer's record), made by a small object library
  # with their compile settings, as the test programs do.
  add_library(torq_fuzz_pch OBJECT ${PROJECT_SOURCE_DIR}/cmake/test_pch.cpp)
  target_include_directories(torq_fuzz_pch PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(torq_fuzz_pch PRIVATE nlohmann_json::nlohmann_json)
  target_compile_options(torq_fuzz_pch PRIVATE -fsanitize=fuzzer,address,undefined)
  target_precompile_headers(torq_fuzz_pch PRIVATE ${PROJECT_SOURCE_DIR}/cmake/fuzz_pch.h)
  torq_pch_code(torq_fuzz_pch pch_code -fsanitize=fuzzer,address,undefined)
  foreach(f IN LISTS fuzz_files)
    get_filename_component(name ${f} NAME_WE)
    add_executable(${name} ${f})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    # zemlo's targets compile zemlo's sources against zemlo's SDK, whose
    # records differ: they cannot take the shared header, which holds the
    # other SDK's records.
    # The diagnostics' targets also take its engine (torq_diagnostics).
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${f})
    if(name MATCHES "^zemlo_")
      target_link_libraries(${name} PRIVATE torq_sdk_zemlo)
    else()
      if(rel MATCHES "^diagnostics/")
        target_link_libraries(${name} PRIVATE torq_diagnostics)
      endif()
      target_link_libraries(${name} PRIVATE torq_sdk)
      target_precompile_headers(${name} REUSE_FROM torq_fuzz_pch)
      torq_link_pch_code(${name} "${pch_code}")
    endif()
  endforeach()
endfunction()

# Every folder named bench/ holds Google Benchmark programs, one .cpp each.
function(torq_add_benchmarks)
  torq_find_files(bench_files "/bench/[^/]+\\.cpp$")
  foreach(f IN LISTS bench_files)
    get_filename_component(name ${f} NAME_WE)
    add_executable(${name} ${f})
    target_link_libraries(${name} PRIVATE torq_sdk benchmark::benchmark benchmark::benchmark_main)
    # The diagnostics' benchmarks time its engine (torq_diagnostics).
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${f})
    if(rel MATCHES "^diagnostics/")
      target_link_libraries(${name} PRIVATE torq_diagnostics)
    endif()
    # machine_bench starts the wickmor of its own build.
    if(name STREQUAL "machine_bench")
      add_dependencies(${name} wickmor)
    endif()
  endforeach()
endfunction()

# Every folder named cli/ (outside tools/) holds small project commands, one .cpp each.
function(torq_add_cli_programs)
  torq_find_files(cli_files "/cli/[^/]+\\.cpp$")
  foreach(f IN LISTS cli_files)
    get_filename_component(name ${f} NAME_WE)
    add_executable(${name} ${f})
    target_link_libraries(${name} PRIVATE torq_sdk)
  endforeach()
endfunction()
