# Helpers shared by every library's CMakeLists.

# vantor_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [ENV ...])
# One GoogleTest executable; each test case becomes its own CTest test so that
# ctest -j spreads them over the cores.
function(vantor_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    TEST_LIST ${name}_TESTS)
  # Labels and environment are set by a script that runs after discovery:
  # passing lists through gtest_discover_tests' PROPERTIES loses all but the
  # first element.
  if(T_LABELS OR T_ENV)
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
    file(WRITE ${script}
      "foreach(test IN LISTS ${name}_TESTS)\n"
      "  set_tests_properties(\"\${test}\" PROPERTIES LABELS \"${T_LABELS}\" ENVIRONMENT \"${T_ENV}\")\n"
      "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
  endif()
endfunction()

# vantor_add_benchmark(<name> SOURCES ... [LIBS ...]); skipped without Google Benchmark.
function(vantor_add_benchmark name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT benchmark_FOUND)
    return()
  endif()
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
endfunction()

# vantor_embed_texts(<output.cpp> NAMESPACE <ns> COMMENT <text> [TRIM_FINAL_NEWLINE] ENTRIES name=path ...)
# Generates <output.cpp> holding each file as `extern const char name[]`
# (cmake/EmbedTexts.cmake); it is written again when a file changes.
function(vantor_embed_texts output)
  cmake_parse_arguments(E "TRIM_FINAL_NEWLINE" "NAMESPACE;COMMENT" "ENTRIES" ${ARGN})
  set(files "")
  foreach(entry IN LISTS E_ENTRIES)
    string(REGEX REPLACE "^[^=]*=" "" path "${entry}")
    list(APPEND files "${path}")
  endforeach()
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${output} -DNAMESPACE=${E_NAMESPACE} "-DENTRIES=${E_ENTRIES}"
            -DTRIM_FINAL_NEWLINE=${E_TRIM_FINAL_NEWLINE} -P ${PROJECT_SOURCE_DIR}/cmake/EmbedTexts.cmake
    DEPENDS ${files} ${PROJECT_SOURCE_DIR}/cmake/EmbedTexts.cmake
    COMMENT "${E_COMMENT}"
    VERBATIM)
endfunction()
