/*
 * Queues callables onto the GLib default main context and tells whether the caller owns it.
 */
#include "main_thread.hpp"

#include <glib.h>

namespace corvanite::platform {
namespace {

gboolean call_once(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    // Removing the source makes the callable run once, after which `destroy` frees its heap copy.
    return G_SOURCE_REMOVE;
}

void destroy(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void run_on_main(std::function<void()> fn) {
    // A null context means the default one. The callable is copied to the heap because it may run
    // after this call returns.
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, call_once, new std::function<void()>(std::move(fn)),
                               destroy);
}

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

}  // namespace corvanite::platform
