cmake_minimum_required(VERSION 3.25)
# Checks that the build forgives no missing piece of the project itself (run
# as the test "build_guards"): a folder, test suite or source guarded by
# if(EXISTS <in the tree>) or an include(... OPTIONAL) silently drops a
# feature or its tests when a file is renamed. Optional outside packages are
# tested with find_package results or if(TARGET ...), which this leaves alone.
#   cmake -DROOT=<source dir> -P CheckBuildGuards.cmake
file(GLOB_RECURSE files RELATIVE ${ROOT} ${ROOT}/CMakeLists.txt ${ROOT}/*.cmake)
set(TREE_VARIABLES "CMAKE_SOURCE_DIR|CMAKE_CURRENT_SOURCE_DIR|CMAKE_CURRENT_LIST_DIR|PROJECT_SOURCE_DIR")
set(failures "")
foreach(f IN LISTS files)
  if(f MATCHES "^(build|\\.git)/")
    continue()
  endif()
  file(STRINGS ${ROOT}/${f} lines)
  set(n 0)
  foreach(line IN LISTS lines)
    math(EXPR n "${n} + 1")
    if(line MATCHES "^[ \t]*#")
      continue()
    endif()
    if(line MATCHES "if[ \t]*\\([^)]*EXISTS[ \t]+\"?\\$\\{(${TREE_VARIABLES})\\}"
       OR line MATCHES "include[ \t]*\\([^)]*[ \t]OPTIONAL")
      string(APPEND failures "  ${f}:${n}: ${line}\n")
    endif()
  endforeach()
endforeach()
if(failures)
  message(FATAL_ERROR "pieces of the project that the build may silently leave out:\n${failures}")
endif()
message(STATUS "no optional pieces of the project in ${ROOT}")
