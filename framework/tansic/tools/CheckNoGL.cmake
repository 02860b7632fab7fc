# Fails when any of FILES ('|'-separated) loads an OpenGL, EGL, GLX or X11
# library, directly or through its dependencies.
string(REPLACE "|" ";" files "${FILES}")
foreach(f IN LISTS files)
  execute_process(COMMAND ldd ${f} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "ldd ${f} failed (${rc})")
  endif()
  string(REGEX MATCHALL "[^\n]*(libGL|libEGL|libOpenGL|libGLX|libepoxy|libX11|libqel_ogl|libpellor)[^\n]*" hits "${out}")
  if(hits)
    message(FATAL_ERROR "${f} loads graphics libraries:\n${hits}")
  endif()
  message(STATUS "${f}: no graphics libraries")
endforeach()
