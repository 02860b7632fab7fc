# vnt_mainwindow: the application object, the main window with its commands,
# render loop and handlers; the program vantor_toolkit; its samples beside it.
# vnt_framerule: what the window runs next, plain logic (no GUI library).
add_library(vnt_framerule STATIC ${CMAKE_CURRENT_SOURCE_DIR}/FrameRule.cpp ${CMAKE_CURRENT_SOURCE_DIR}/DropNote.cpp)
target_include_directories(vnt_framerule PUBLIC ${CMAKE_SOURCE_DIR})

find_package(X11 REQUIRED)
add_library(vnt_mainwindow STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/VNTApplication.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/MainFrame.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/MainFrameCommands.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/DocumentViewer.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/MainFrameRender.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/FrameWait.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/DisplayInput.cpp
)
target_include_directories(vnt_mainwindow PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/framework)
target_link_libraries(vnt_mainwindow PUBLIC vnt_prefs vnt_graphfacade wxqelwidgets clx yol lumetra_utils
  nimbra_filters lumetra tansic_runtime tansic dravel qel_ogl qel_core vnt_framerule ${wxWidgets_LIBRARIES}
  PRIVATE qel_png X11::X11)

add_executable(vantor_toolkit ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
target_link_libraries(vantor_toolkit PRIVATE vnt_mainwindow)
set_target_properties(vantor_toolkit PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
add_dependencies(vantor_toolkit cardprobe)

# The samples beside the executable: our kernels, and images the build draws.
set(VNT_SAMPLE_KERNELS
  "${CMAKE_CURRENT_SOURCE_DIR}/vantor files/HorizontalBlur.vnk"
  "${CMAKE_CURRENT_SOURCE_DIR}/vantor files/ColourBalance.vnk"
  "${CMAKE_CURRENT_SOURCE_DIR}/vantor files/Rings.vnk"
  "${CMAKE_CURRENT_SOURCE_DIR}/vantor files/CrossFade.vnk"
  "${CMAKE_CURRENT_SOURCE_DIR}/vantor files/FirstKernel.vnk"
  "${CMAKE_CURRENT_SOURCE_DIR}/vantor files/FirstKernelTuned.vnk")
add_executable(vnt_make_samples ${CMAKE_CURRENT_SOURCE_DIR}/MakeSampleImages.cpp)
target_link_libraries(vnt_make_samples PRIVATE qel_png)
set(VNT_SAMPLE_IMAGES "${CMAKE_BINARY_DIR}/bin/sample images")
add_custom_command(
  OUTPUT "${VNT_SAMPLE_IMAGES}/bars.png" "${VNT_SAMPLE_IMAGES}/checker_alpha.png" "${VNT_SAMPLE_IMAGES}/sunset.png"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${VNT_SAMPLE_IMAGES}"
  COMMAND vnt_make_samples "${VNT_SAMPLE_IMAGES}"
  DEPENDS vnt_make_samples
  COMMENT "Drawing the sample images")
add_custom_target(vnt_samples ALL
  COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/bin/vantor files"
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${VNT_SAMPLE_KERNELS} "${CMAKE_BINARY_DIR}/bin/vantor files/"
  DEPENDS "${VNT_SAMPLE_IMAGES}/bars.png" ${VNT_SAMPLE_KERNELS}
  VERBATIM)
add_dependencies(vantor_toolkit vnt_samples)

# the Help menu's documents beside the executable (the tutorial's kernels are samples)
set(VNT_DOCS "${CMAKE_CURRENT_SOURCE_DIR}/docs/VantorLanguage10.html"
  "${CMAKE_CURRENT_SOURCE_DIR}/docs/filter_writing_tutorial.html"
  "${CMAKE_CURRENT_SOURCE_DIR}/docs/documents.css")
add_custom_target(vnt_docs ALL
  COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/bin/docs"
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${VNT_DOCS} "${CMAKE_BINARY_DIR}/bin/docs/"
  DEPENDS ${VNT_DOCS}
  VERBATIM)
add_dependencies(vantor_toolkit vnt_docs)

set(VNT_GUI_ENV LIBGL_ALWAYS_SOFTWARE=1 HOME=${CMAKE_BINARY_DIR}/test-home-mainwin
  XDG_CONFIG_HOME=${CMAKE_BINARY_DIR}/test-home-mainwin/config
  LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/scripts/lsan.supp)

# every sample kernel compiles with no diagnostics at all
add_test(NAME vnt_sample_kernels COMMAND tansic_check ${VNT_SAMPLE_KERNELS})

# the rule of what the window runs next, as tables of event sequences
vantor_add_test(vnt_framerule_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/FrameRuleTests.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tests/DropNoteTests.cpp
  LIBS vnt_framerule)

# window logic without the program: geometry and command line
vantor_add_test(vnt_mainwindow_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/StartupLogicTests.cpp
  LIBS vnt_mainwindow
  ENV LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/scripts/lsan.supp)

# the main window under an X display, driven through its own commands
vantor_add_test(vnt_mainwindow_gui_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/MainWindowGuiMain.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/MainWindowGuiSupport.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/MainWindowTests.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/KernelRunTests.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/EndToEndTests.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/MainWindowCommandTests.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/SaveImageTests.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/PreferencesSaveTests.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/RenderControlTests.cpp
  LIBS vnt_mainwindow qel_png
  LABELS gui
  ENV ${VNT_GUI_ENV})
target_compile_definitions(vnt_mainwindow_gui_tests PRIVATE
  WXQEL_ARTEFACT_DIR="${CMAKE_BINARY_DIR}/artefacts/vantor_toolkit"
  VNT_SAMPLES_DIR="${CMAKE_BINARY_DIR}/bin"
  VNT_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
add_dependencies(vnt_mainwindow_gui_tests vnt_samples)

# boxes answered from outside while frames render: real key presses and
# clicks on an X server and a window manager of the test's own; the view's
# paint counts too, which another test's window going from over the view
# would raise by an expose
vantor_add_test(vnt_outside_answer_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/MainWindowGuiMain.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/MainWindowGuiSupport.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/OutsideHand.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/OutsideAnswerTests.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/StopMomentTests.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/HeldCommandTests.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/SaveStopTests.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/SaveAnswerTests.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/DisplayServerTests.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/ViewRedrawTests.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/CompileAnswerTests.cpp
  LIBS vnt_mainwindow qel_png X11::X11 X11::Xtst
  LABELS gui
  ENV ${VNT_GUI_ENV})
target_compile_definitions(vnt_outside_answer_tests PRIVATE
  VNT_PRIVATE_DISPLAY
  WXQEL_ARTEFACT_DIR="${CMAKE_BINARY_DIR}/artefacts/vantor_toolkit"
  VNT_SAMPLES_DIR="${CMAKE_BINARY_DIR}/bin"
  VNT_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
add_dependencies(vnt_outside_answer_tests vnt_samples)

# the program itself: debug runs exit by their timer with 0
# the graphics path chosen explicitly: Xvfb offers only a software renderer
add_test(NAME vnt_program_debug COMMAND vantor_toolkit -d -g)
add_test(NAME vnt_program_debug_cpu COMMAND vantor_toolkit -d -c)
add_test(NAME vnt_program_debug_kernel COMMAND vantor_toolkit -d -c "${CMAKE_BINARY_DIR}/bin/vantor files/HorizontalBlur.vnk")
set_tests_properties(vnt_program_debug vnt_program_debug_cpu vnt_program_debug_kernel PROPERTIES
  LABELS gui TIMEOUT 120 ENVIRONMENT "${VNT_GUI_ENV}")

add_dependencies(vnt_mainwindow_gui_tests vantor_toolkit)

# debug runs of the program itself, each beside a stand-in card probe: they
# end by themselves whatever box opens, and a failed start says why
vantor_add_test(vnt_debug_run_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/DebugRunTests.cpp
          ${CMAKE_SOURCE_DIR}/utilities/qel_png/tests/TestFiles.cpp
  LIBS qel_png
  LABELS gui
  ENV LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/scripts/lsan.supp)
target_compile_definitions(vnt_debug_run_tests PRIVATE VNT_SAMPLES_DIR="${CMAKE_BINARY_DIR}/bin"
  QEL_PNG_TESTDATA="${VANTOR_TESTDATA}")
add_dependencies(vnt_debug_run_tests vantor_toolkit vnt_samples)

vantor_add_benchmark(vnt_program_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench/ProgramBench.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/MainWindowGuiSupport.cpp LIBS vnt_mainwindow qel_png)
if(TARGET vnt_program_bench)
  target_compile_definitions(vnt_program_bench PRIVATE
    WXQEL_ARTEFACT_DIR="${CMAKE_BINARY_DIR}/artefacts/vantor_toolkit"
    VNT_SAMPLES_DIR="${CMAKE_BINARY_DIR}/bin")
  set_target_properties(vnt_program_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endif()

# The tests that press keys through the display share its pointer and focus
# with every window on it: one at a time. Those answering boxes from outside
# have a display of their own, but keep to the same turn: each keeps a
# processor busy with a kernel that does not end.
set(VNT_INPUT_SCRIPT ${CMAKE_CURRENT_BINARY_DIR}/vnt_mainwindow_gui_tests_input.cmake)
file(WRITE ${VNT_INPUT_SCRIPT}
  "foreach(test IN LISTS vnt_mainwindow_gui_tests_TESTS)\n"
  "  if(test MATCHES \"EscapeStopsALongFrame\")\n"
  "    set_tests_properties(\"\${test}\" PROPERTIES RESOURCE_LOCK display_input)\n"
  "  endif()\n"
  "endforeach()\n"
  "foreach(test IN LISTS vnt_outside_answer_tests_TESTS)\n"
  "  set_tests_properties(\"\${test}\" PROPERTIES RESOURCE_LOCK display_input)\n"
  "endforeach()\n")
# The debug run of the graphics path waits at most 4 s for the real card
# probe: beside the rest of the suite (or the sanitizer builds' suites run
# after it) a loaded machine can make it miss that, so it runs alone in
# every build.
set_tests_properties(vnt_program_debug PROPERTIES RUN_SERIAL TRUE)
# An instrumented card probe starts slowly (seconds under ThreadSanitizer):
# beside the rest of the suite it can miss the 4 s start-up waits for it, so
# the tests that start the real probe run alone in the sanitizer builds.
if(VANTOR_SANITIZE OR VANTOR_TSAN)
  file(APPEND ${VNT_INPUT_SCRIPT}
    "foreach(test IN LISTS vnt_mainwindow_gui_tests_TESTS)\n"
    "  if(test MATCHES \"StartPathOnSoftwareRendering|RunScript\")\n"
    "    set_tests_properties(\"\${test}\" PROPERTIES RUN_SERIAL TRUE)\n"
    "  endif()\n"
    "endforeach()\n")
endif()
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${VNT_INPUT_SCRIPT})
