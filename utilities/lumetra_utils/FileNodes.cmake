# File loader and saver nodes over the image file layer (qel_png).
list(APPEND LUMETRA_UTILS_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/sources/FileLoaderCPU.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sources/FileLoaderGPU.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sinks/FileSaverCPU.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sinks/ImageFileName.cpp)
list(APPEND LUMETRA_UTILS_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/tests/FileNodeTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/FileSaverTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/ImageFileNameTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../qel_png/tests/TestFiles.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../qel_png/tests/EXRLayout.cpp)
list(APPEND LUMETRA_UTILS_GPU_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/tests/FileLoaderGPUTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../qel_png/tests/TestFiles.cpp)
list(APPEND LUMETRA_UTILS_LIBS qel_png)
# The tests read the shared test suites in place; djpeg checks saved JPEGs.
find_program(VANTOR_DJPEG djpeg)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/tests/FileNodeTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/FileSaverTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/FileLoaderGPUTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../qel_png/tests/TestFiles.cpp
  PROPERTIES COMPILE_DEFINITIONS "QEL_PNG_TESTDATA=\"${VANTOR_TESTDATA}\";VANTOR_DJPEG=\"${VANTOR_DJPEG}\"")
# The image file benchmark drives these nodes.
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/../imageio/bench ${CMAKE_CURRENT_BINARY_DIR}/imageio_bench)
