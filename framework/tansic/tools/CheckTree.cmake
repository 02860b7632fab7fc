# Runs the checker over every kernel and library text of the source tree.
# Skipped: build folders, fuzzing corpora and folders named "invalid" (texts
# kept to show errors). Libraries serve every kernel's imports.
file(GLOB_RECURSE texts
  "${ROOT}/*.vnk" "${ROOT}/*.vnklib")
set(files "")
foreach(f IN LISTS texts)
  if(f MATCHES "/build/" OR f MATCHES "/fuzz/corpus/" OR f MATCHES "/invalid/")
    continue()
  endif()
  list(APPEND files "${f}")
endforeach()
if(NOT files)
  message(STATUS "no kernel texts in the tree")
  return()
endif()
list(LENGTH files n)
message(STATUS "checking ${n} kernel texts")
execute_process(COMMAND ${CHECKER} -q ${files} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "kernel texts have diagnostics (exit ${rc})")
endif()
