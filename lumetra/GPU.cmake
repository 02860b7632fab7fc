# Included by lumetra/CMakeLists.txt: the OpenGL half of lumetra.
target_sources(lumetra PRIVATE
  nodes/ImageFilterGPU.cpp
  controllers/ControllerGPU.cpp
  filters/CPU2GPU.cpp
  filters/GPU2CPU.cpp
  filters/BufferGPU.cpp
  filters/ConstTeeJointGPU.cpp
  sources/ImageGPUInput.cpp
  sources/DeformationSource.cpp
  geometry/ImageQuad.cpp
  geometry/SimpleFilterGPU.cpp
)

# Display-free: the quad's geometry joins the CPU tests.
target_sources(lumetra_tests PRIVATE tests/ImageQuadTests.cpp)

# Headless EGL contexts, no display server.
vantor_add_test(lumetra_gpu_tests
  SOURCES
    tests/TransferGPUTests.cpp
    tests/GPUNodeTests.cpp
    tests/OnePassGPUTests.cpp
  LIBS lumetra
  LABELS gpu
  ENV LIBGL_ALWAYS_SOFTWARE=1
      "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/framework/qel_ogl/tests/lsan.supp:print_suppressions=0")

vantor_add_benchmark(lumetra_bench_transfer
  SOURCES bench/TransferBench.cpp
  LIBS lumetra)
