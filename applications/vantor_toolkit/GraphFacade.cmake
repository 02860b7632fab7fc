# vnt_graphfacade: the viewing graph the main window drives, with its
# built-in AddAlpha kernel text embedded at build time.
set(VNT_EMBEDDED_KERNELS
  AddAlpha=${CMAKE_CURRENT_SOURCE_DIR}/kernels/AddAlpha.vnk
)
set(vnt_embedded_cpp ${CMAKE_CURRENT_BINARY_DIR}/VNTEmbeddedKernels.cpp)
add_custom_command(
  OUTPUT ${vnt_embedded_cpp}
  COMMAND ${CMAKE_COMMAND} -DOUTPUT=${vnt_embedded_cpp} -DNAMESPACE=VNTEmbedded "-DENTRIES=${VNT_EMBEDDED_KERNELS}"
          -P ${CMAKE_SOURCE_DIR}/cmake/EmbedTexts.cmake
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/kernels/AddAlpha.vnk ${CMAKE_SOURCE_DIR}/cmake/EmbedTexts.cmake
  COMMENT "Embedding the toolkit's built-in kernel texts"
  VERBATIM)

add_library(vnt_graphfacade STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/VNTGraphFacade.cpp
  ${vnt_embedded_cpp})
target_include_directories(vnt_graphfacade PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/framework)
target_link_libraries(vnt_graphfacade PUBLIC wxqelwidgets lumetra_utils nimbra_filters lumetra tansic_runtime tansic
  dravel pellor qel_ogl qel_core)
add_dependencies(vnt_graphfacade tansic_check_kernels)

# The graph on a headless context (GPU) and on the CPU controller.
vantor_add_test(vantor_graphfacade_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/GraphFacadeMonitorTests.cpp
  LIBS vnt_graphfacade)
vantor_add_test(vantor_graphfacade_gpu_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/GraphFacadeTests.cpp
    ${CMAKE_SOURCE_DIR}/utilities/qel_png/tests/TestFiles.cpp
  LIBS vnt_graphfacade qel_png yol
  LABELS gpu
  ENV LIBGL_ALWAYS_SOFTWARE=1)

target_compile_definitions(vantor_graphfacade_gpu_tests PRIVATE QEL_PNG_TESTDATA="${VANTOR_TESTDATA}")
# The CPU graph's cases again, without the gpu label (the libraries still
# start on a headless context, as the program's do).
vantor_add_test(vantor_graphfacade_cpu_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/GraphFacadeTests.cpp
    ${CMAKE_SOURCE_DIR}/utilities/qel_png/tests/TestFiles.cpp
  LIBS vnt_graphfacade qel_png yol
  ENV LIBGL_ALWAYS_SOFTWARE=1)
target_compile_definitions(vantor_graphfacade_cpu_tests PRIVATE QEL_PNG_TESTDATA="${VANTOR_TESTDATA}" VNT_FACADE_CPU_ONLY)

# What the whole-output save costs, every allocation counted: malloc and its
# kin are replaced in this executable only.
vantor_add_test(vantor_graphfacade_memory_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/SaveMemoryTests.cpp
    ${CMAKE_SOURCE_DIR}/utilities/qel_png/tests/AllocationCounter.cpp
    ${CMAKE_SOURCE_DIR}/utilities/qel_png/tests/TestFiles.cpp
  LIBS vnt_graphfacade qel_png yol
  LABELS gpu
  ENV LIBGL_ALWAYS_SOFTWARE=1)
target_compile_definitions(vantor_graphfacade_memory_tests PRIVATE QEL_PNG_TESTDATA="${VANTOR_TESTDATA}")
if(VANTOR_FUZZ)
  target_compile_definitions(vantor_graphfacade_memory_tests PRIVATE QELPNG_SANITIZER_RUNTIME=1)
endif()

vantor_add_benchmark(vantor_toolkit_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench/GraphFacadeBench.cpp
  LIBS vnt_graphfacade yol)
