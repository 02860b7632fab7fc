# The program's utility nodes: display nodes, generators, GPU utility
# filters, keyer, the kernel folder loader, the base-library start and stop,
# and the registration of the program's node kinds.
find_package(Boost REQUIRED COMPONENTS filesystem)
list(APPEND LUMETRA_UTILS_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/sinks/ImageDisplay.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sinks/DisplayTexture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sources/ImageGeneratorCPU.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sources/CheckerBoardCPU.cpp
  ${CMAKE_CURRENT_LIST_DIR}/filters/UtilityFiltersGPU.cpp
  ${CMAKE_CURRENT_LIST_DIR}/filters/KravoKeyerGPU.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NimbraProgramLoader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/YOLHost.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LumetraUtils.cpp
)
# The GLSL of the GPU utility filters and the keyer, embedded at build time
# (names match filters/EmbeddedShaders.h).
set(shader_dir ${CMAKE_CURRENT_LIST_DIR}/filters/shaders)
vantor_embed_texts(${CMAKE_CURRENT_BINARY_DIR}/EmbeddedShaders.cpp NAMESPACE QEL::LumetraUtils::Shaders
  TRIM_FINAL_NEWLINE COMMENT "Embedding the utility filters' shaders"
  ENTRIES
    SimpleVertex=${shader_dir}/SimpleVertex.vert
    BoxBlurExact=${shader_dir}/BoxBlurExact.frag
    BoxBlurFast=${shader_dir}/BoxBlurFast.frag
    Tint=${shader_dir}/Tint.frag
    BrightnessContrast=${shader_dir}/BrightnessContrast.frag
    ColorFilter=${shader_dir}/ColorFilter.frag
    KeyerVertex=${shader_dir}/KeyerVertex.vert
    Keyer=${shader_dir}/Keyer.frag
    KeyerChoke=${shader_dir}/KeyerChoke.frag
    KeyerCopy=${shader_dir}/KeyerCopy.frag
    KeyerLerp=${shader_dir}/KeyerLerp.frag
    KeyerLerp01=${shader_dir}/KeyerLerp01.frag
    KeyerBox=${shader_dir}/KeyerBox.frag
    KeyerRemap=${shader_dir}/KeyerRemap.frag
    KeyerOutput=${shader_dir}/KeyerOutput.frag)
list(APPEND LUMETRA_UTILS_SOURCES ${CMAKE_CURRENT_BINARY_DIR}/EmbeddedShaders.cpp)
list(APPEND LUMETRA_UTILS_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/tests/CheckerBoardTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/NimbraProgramLoaderTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/BrightnessContrastTableTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/YOLHostTests.cpp
)
list(APPEND LUMETRA_UTILS_GPU_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/tests/ImageDisplayTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/UtilityFiltersGPUTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/KravoKeyerTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/RegistrationTests.cpp
)
list(APPEND LUMETRA_UTILS_LIBS test_utils nimbra_filters_utils yol Boost::filesystem)
