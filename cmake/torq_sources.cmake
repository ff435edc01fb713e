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

# Shares the files out among the given number of groups by size, so that the
# groups hold about as many bytes each: each file, largest first, goes to the
# group with the fewest bytes so far (the first such group on a tie). Sets
# <prefix>_0 ... <prefix>_<groups - 1> to the groups' files and
# <prefix>_bytes_<i> to their byte counts.
function(torq_share_by_size prefix groups)
  set(keyed "")
  foreach(f IN LISTS ARGN)
    file(SIZE ${f} size)
    # Sizes padded to twelve digits sort as numbers.
    string(LENGTH "${size}" digits)
    math(EXPR pad "12 - ${digits}")
    string(REPEAT "0" ${pad} zeros)
    list(APPEND keyed "${zeros}${size}|${f}")
  endforeach()
  list(SORT keyed ORDER DESCENDING)
  math(EXPR last "${groups} - 1")
  foreach(g RANGE ${last})
    set(files_${g} "")
    set(bytes_${g} 0)
  endforeach()
  foreach(entry IN LISTS keyed)
    string(REGEX REPLACE "^0*([0-9]+)\\|.*" "\\1" size "${entry}")
    string(REGEX REPLACE "^[0-9]+\\|" "" f "${entry}")
    set(least 0)
    foreach(g RANGE ${last})
      if(bytes_${g} LESS bytes_${least})
        set(least ${g})
      endif()
    endforeach()
    math(EXPR bytes_${least} "${bytes_${least}} + ${size}")
    list(APPEND files_${least} ${f})
  endforeach()
  foreach(g RANGE ${last})
    set(${prefix}_${g} ${files_${g}} PARENT_SCOPE)
    set(${prefix}_bytes_${g} ${bytes_${g}} PARENT_SCOPE)
  endforeach()
endfunction()
