# Source folders are globbed again at each build (not in script mode, where
# the source collection is tested).
if(CMAKE_SCRIPT_MODE_FILE)
  set(torq_glob_flags "")
else()
  set(torq_glob_flags CONFIGURE_DEPENDS)
endif()

# All .cpp files of the source folders whose path (relative to the source
# tree, with a leading "/") matches the regular expression (the tests and fuzz
# targets of tools this build leaves out are left out too). Paths are matched
# below the source tree, so the folders the checkout itself sits in never
# count.
function(torq_find_files out regex)
  set(result "")
  foreach(top sdk console diagnostics sigcheck host sim tools)
    file(GLOB_RECURSE found ${torq_glob_flags} ${PROJECT_SOURCE_DIR}/${top}/*.cpp)
    foreach(f IN LISTS found)
      file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${f})
      set(skipped FALSE)
      foreach(tool IN LISTS TORQ_SKIPPED_TOOLS)
        if("/${rel}" MATCHES "^/tools/${tool}/")
          set(skipped TRUE)
        endif()
      endforeach()
      if(NOT skipped AND "/${rel}" MATCHES "${regex}")
        list(APPEND result ${f})
      endif()
    endforeach()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# Source collection: every .cpp below the given top folders, except tests,
# fuzz targets, benchmarks and command-line programs, which get their own
# executables.
function(torq_collect_sources out)
  set(result "")
  foreach(top IN LISTS ARGN)
    file(GLOB_RECURSE found ${torq_glob_flags} ${PROJECT_SOURCE_DIR}/${top}/*.cpp)
    foreach(f IN LISTS found)
      file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${f})
      if(NOT "/${rel}" MATCHES "/(tests|fuzz|bench|cli)/")
        list(APPEND result ${f})
      endif()
    endforeach()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()
