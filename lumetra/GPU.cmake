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
