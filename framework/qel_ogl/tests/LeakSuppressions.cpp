// Mesa's drivers keep process-lifetime allocations (compiled shaders, the
// screen, LLVM state) that LeakSanitizer reports at exit; they are not ours.
// Read by LeakSanitizer only when the tests are built with sanitizers.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libEGL_mesa.so\n"
           "leak:libGLX_mesa.so\n"
           "leak:libgallium\n"
           "leak:swrast_dri.so\n"
           "leak:libLLVM\n"
           "leak:libglapi.so\n"
           "leak:libX11.so\n";
}
