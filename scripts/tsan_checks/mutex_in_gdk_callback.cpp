// A mutex misused in a function of ours that GDK itself calls (an idle
// callback it dispatches): the ThreadSanitizer suppressions must still
// report it, though GDK's frame stands right below ours. The test passes
// when the report comes.
#include <glib.h>
#include <pthread.h>

// From GDK's public interface; declared here so that the check needs the
// library only, not its development headers.
extern "C" guint gdk_threads_add_idle(GSourceFunc function, gpointer data);

namespace {

pthread_mutex_t neverLocked = PTHREAD_MUTEX_INITIALIZER;

gboolean unlockFromGDK(gpointer loop) {
    pthread_mutex_unlock(&neverLocked);
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

} // namespace

int main() {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    gdk_threads_add_idle(unlockFromGDK, loop);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    return 0;
}
