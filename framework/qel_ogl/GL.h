// Every OpenGL entry point of the toolkit goes through libepoxy, which resolves
// functions per context for both GLX and EGL.
#pragma once

#include <epoxy/gl.h>
