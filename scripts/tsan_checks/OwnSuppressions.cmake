# vantor_tsan_own_suppressions(<executable> <file> TESTS <test>...)
# In the ThreadSanitizer build, the named tests of one vantor_add_test
# executable run under the suite's suppressions (scripts/tsan.supp) followed
# by <file>'s: entries too broad for the whole suite, given only to the tests
# that need them. A name no test of the executable bears fails a test of its
# own, so that a renamed test does not lose its entries unnoticed.
function(vantor_tsan_own_suppressions executable file)
  cmake_parse_arguments(S "" "" "TESTS" ${ARGN})
  if(NOT VANTOR_TSAN)
    return()
  endif()
  get_filename_component(stem ${file} NAME_WE)
  set(joined ${CMAKE_CURRENT_BINARY_DIR}/${executable}_${stem}.supp)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${executable}_${stem}.cmake)
  # Run by ctest after the executable's test discovery; it joins the two
  # files then, so that an edit of either counts without a new configure.
  file(WRITE ${script}
    "file(READ [==[${CMAKE_SOURCE_DIR}/scripts/tsan.supp]==] suite)\n"
    "file(READ [==[${file}]==] own)\n"
    "file(WRITE [==[${joined}]==] \"\${suite}\\n\${own}\")\n"
    "foreach(test IN ITEMS ${S_TESTS})\n"
    "  list(FIND ${executable}_TESTS \"\${test}\" at)\n"
    "  if(at EQUAL -1)\n"
    "    add_test(\"tsan_own_suppressions_name_no_test:\${test}\" [==[${CMAKE_COMMAND}]==] -E echo\n"
    "      \"${executable} has no test \${test}: update the list given to vantor_tsan_own_suppressions\")\n"
    "    set_tests_properties(\"tsan_own_suppressions_name_no_test:\${test}\" PROPERTIES WILL_FAIL TRUE)\n"
    "  else()\n"
    "    set_tests_properties(\"\${test}\" PROPERTIES ENVIRONMENT_MODIFICATION\n"
    "      \"TSAN_OPTIONS=string_append::suppressions=${joined}\")\n"
    "  endif()\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()
