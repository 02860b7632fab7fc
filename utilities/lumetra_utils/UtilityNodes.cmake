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
