#pragma once
// Hand-over to the thread that runs the GTK event loop.

#include <functional>

namespace corvanite::platform {

// Runs `fn` on the main loop's thread: at once when called there, else queued.
void run_on_main(std::function<void()> fn);

// True on the thread that owns the main loop.
bool on_main_thread();

}  // namespace corvanite::platform
