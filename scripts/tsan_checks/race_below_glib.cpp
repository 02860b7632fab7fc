// A race in our own code that the GLib main loop called: the ThreadSanitizer
// suppressions must still report it (they may ignore only what GLib does
// itself). The test passes when the report comes.
#include <glib.h>

#include <chrono>
#include <thread>

namespace {

int shared = 0; // written by the loop's callback and by a thread, unordered

gboolean writeFromTheLoop(gpointer loop) {
    shared = 2;
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

} // namespace

int main() {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    std::thread other([] { shared = 1; });
    // the thread's write first, so that the callback's one meets it
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    g_idle_add(writeFromTheLoop, loop);
    g_main_loop_run(loop);
    other.join();
    g_main_loop_unref(loop);
    return shared == 2 ? 0 : 1;
}
